// The replies of the reporting client's servers, as the client reads them over HTTP from a server
// on this device: the first byte picks the HTTP status, the other bytes are the body. The same
// reply answers the report-strategy request (stored in the user defaults), a batch upload and an
// immediate upload (delivered only on a 2xx reply), and the client-configuration request (send
// interval, batch size, time-outs). Whatever the reply, the strategy request is answered once,
// the stored strategy is "all" or a list of texts, and the settings stay positive.
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "DavarData/SdkBiClient.h"
#include "DavarDataInternal/DataCollect.h"
#include "DavarDataInternal/DataSender.h"
#include "FuzzApp.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/logging/OSLog.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStatuses[] = {200, 200, 201, 204, 302, 404, 500, 503};

// The reply every request gets, replaced by each input.
std::mutex gReplyMutex;
int gStatus = 200;
std::string gBody;

httplib::Server* gServer = nullptr;
DavarData::DataSender* gSender = nullptr;
DavarData::DataCollect* gCollector = nullptr;
std::string gBatchFolder;
std::atomic<int> gStrategyAnswers{0};

const char* const kStrategyLines[] = {"server connection failed", "data is null",
                                      "service error back", "service back : "};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The servers: one loopback HTTP server for the process, answering every path.
  gServer = new httplib::Server();
  gServer->set_tcp_nodelay(true);  // a reply's parts go out at once, not after the peer's ack
  // The client labels its upload "Content-Encoding: gzip" and sends it plain, as the upload
  // server accepts it: the label is dropped before the server would inflate the body.
  gServer->set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
    const_cast<httplib::Request&>(request).headers.erase("Content-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  gServer->Get(".*", [](const httplib::Request&, httplib::Response& response) {
    std::lock_guard<std::mutex> lock(gReplyMutex);
    response.status = gStatus;
    response.set_content(gBody, "application/json");
  });
  gServer->Post(".*", [](const httplib::Request&, httplib::Response& response) {
    std::lock_guard<std::mutex> lock(gReplyMutex);
    response.status = gStatus;
    response.set_content(gBody, "application/json");
  });
  const int port = gServer->bind_to_any_port("127.0.0.1");
  if (port <= 0) std::abort();
  std::thread([] { gServer->listen_after_bind(); }).detach();
  while (!gServer->is_running()) std::this_thread::yield();

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto info = VeskFuzz::defaultInfo();
  info["davar_sdkAppid"] = "app-77";
  info["QjDataUrl"] = base;
  info["davarStrategyUrl"] = base;
  VeskFuzz::setUpApp(info);

  // The strategy request's answer is seen in the client's own log lines.
  VeskPlatform::OSLog::setObserver([](const VeskPlatform::OSLog::Entry& entry) {
    for (const char* line : kStrategyLines) {
      if (entry.text.find(line) != std::string::npos) {
        ++gStrategyAnswers;
        return;
      }
    }
  });

  // Kept for the process: never started, so only the calls below run them.
  gBatchFolder = VeskFuzz::appFolder() + "/davar-batches";
  gSender =
      new DavarData::DataSender("app-77", "device-1", "channel-1", "2.6.18", "3.1.6", gBatchFolder);
  DavarData::DataCollectOptions options;
  options.cacheFileDir = VeskFuzz::appFolder() + "/davar-collector";
  gCollector =
      new DavarData::DataCollect("app-77", "device-1", "channel-1", "2.6.18", "3.1.6", options);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
  {
    std::lock_guard<std::mutex> lock(gReplyMutex);
    gStatus = status;
    gBody.assign(VeskFuzz::asText(data + 1, size - 1));
  }
  // A 2xx, or a 3xx/4xx other than 408 and 429, is the server's final word: the batch counts as
  // delivered. A 5xx, 408 or 429 keeps it for a later try.
  const bool delivered = !(status >= 500 || status == 408 || status == 429);

  // The report strategy: exactly one answer, and what it stores has the kinds the send step reads.
  const int before = gStrategyAnswers.load();
  DavarData::SdkBiClient::getReportStrategyOneTime();
  if (!VeskPlatform::MainQueue::shared().runUntil([&] { return gStrategyAnswers > before; },
                                                  std::chrono::seconds(30))) {
    std::abort();
  }
  if (gStrategyAnswers != before + 1) std::abort();
  auto& defaults = VeskPlatform::UserDefaults::standard();
  if (const auto all = defaults.object("strategyAll"); all && *all != "all") std::abort();
  if (const auto events = defaults.object("strategyEvents")) {
    // However long the reply's list, the client keeps 256 types of 128 bytes at most.
    if (!events->is_array() || events->size() > 256) std::abort();
    for (const auto& event : *events) {
      if (!event.is_string() || event.get_ref<const std::string&>().size() > 128) std::abort();
    }
  }

  // A batch of two messages and the immediate upload of the same file.
  const std::string name = "1765700000000";
  fs::create_directories(gBatchFolder);
  std::ofstream(gBatchFolder + "/" + name, std::ios::binary | std::ios::trunc)
      << R"([{"msgId":"m-1","msgType":"role.login"},{"msgId":"m-2","msgType":"device.heartbeat"})";
  if (gSender->sendByHttp(name) != delivered) std::abort();
  if (gSender->sendCrashByHttp(name) != delivered) std::abort();

  // The client configuration: settings that do not read stay as they were.
  gCollector->loadConfigure();
  if (gCollector->sendInterval() < 1 || gCollector->sendBatchSize() < 1) std::abort();

  VeskFuzz::finishInput();
  return 0;
}
