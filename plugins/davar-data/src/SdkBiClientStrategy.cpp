// The report strategy (fetched every 300 s from the start) and the heartbeat (every 300 s from the
// first role login). Both renew themselves on the main queue, timed by the current clock.
#include <chrono>

#include "ClientState.h"
#include "DavarData/SdkBiClient.h"
#include "DavarDataInternal/DavarLog.h"
#include "DavarDataInternal/SdkBiClientTesting.h"
#include "DavarDataInternal/SdkBiUtils.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/network/URLEncoding.h"

namespace DavarData {

using namespace Client;

namespace {

constexpr auto kRefreshInterval = std::chrono::seconds(300);
constexpr const char* kStrategyPath = "/strategy/service/config.do";
// Where the channels that test against a server on this device ask for their strategy, unless the
// app bundle's "davarStrategyLocalUrl" says otherwise.
constexpr const char* kDefaultLocalStrategyUrl = "http://127.0.0.1:7071";

bool isLocalChannel(const Text& channel) {
  return channel && (*channel == "rez_aduzirer" || *channel == "vaz_ozeridiVuduv" ||
                     *channel == "zid_aduruzoziRezad");
}

// The strategy server's base address: https anywhere, plain http only to this device.
std::optional<std::string> acceptedBase(const std::string& text) {
  if (!SdkBiUtils::isAcceptedServerAddress(text)) return std::nullopt;
  std::string base = text;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::optional<std::string> strategyAddress(const Text& channel, const Text& appID) {
  const auto bundle = VeskPlatform::Bundle::main();
  std::optional<std::string> base;
  if (isLocalChannel(channel)) {
    DAVAR_LOG("add zid_aduruzoziRezad, use local url...");
    base = bundle->infoText("davarStrategyLocalUrl").value_or(kDefaultLocalStrategyUrl);
  } else {
    DAVAR_LOG("use oversea url...");
    base = bundle->infoText("davarStrategyUrl");
    if (!base) {
      DAVAR_LOG("no report strategy server is set (davarStrategyUrl), no request");
      return std::nullopt;
    }
  }
  const auto accepted = acceptedBase(*base);
  if (!accepted) {
    DAVAR_LOG("report strategy address refused: https, or plain http to this device only");
    return std::nullopt;
  }
  return *accepted + kStrategyPath +
         "?appId=" + VeskPlatform::percentEncodeQueryComponent(appID.value_or(""));
}

void handleStrategyReply(const VeskPlatform::HTTPResponse& response) {
  if (!response.succeeded()) {
    DAVAR_LOG("server connection failed");
    return;
  }
  auto& defaults = VeskPlatform::UserDefaults::standard();
  if (response.body.empty()) {
    DAVAR_LOG("data is null");
    defaults.removeObject("strategyAll");
    defaults.removeObject("strategyEvents");
    return;
  }
  const auto value = VeskPlatform::JSONText::parse(response.body);
  if (value.is_discarded()) {
    DAVAR_LOG("service error back : the reply is not JSON");
    return;
  }
  DAVAR_LOG("service back : " + VeskPlatform::JSONText::dump(value));
  if (!value.is_object()) return;
  const auto exclude = value.find("exclude");
  if (exclude == value.end()) {
    defaults.removeObject("strategyAll");
    defaults.removeObject("strategyEvents");
    return;
  }
  if (!exclude->is_string()) {
    // Not a list of types the client can read: keep what is stored.
    DAVAR_LOG("strategy kept: exclude is not a text");
    return;
  }
  const auto& text = exclude->get_ref<const std::string&>();
  if (text == "all" || text == "ALL") {
    defaults.set("strategyAll", "all");
    return;
  }
  nlohmann::json events = nlohmann::json::array();
  std::string::size_type from = 0;
  for (;;) {
    const auto comma = text.find(',', from);
    events.push_back(
        text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  defaults.set("strategyEvents", events);
  defaults.removeObject("strategyAll");
}

// Runs `task` again after 300 s on the main queue, unless the client is shut down meanwhile; the
// timer is kept in `slot` so that shutdown() can cancel it.
void scheduleAgain(VeskPlatform::MainQueue::TimerId Fields::*slot, void (*task)()) {
  auto& shared = state();
  std::lock_guard<std::mutex> lock(shared.mutex);
  const auto generation = shared.generation;
  shared.fields.*slot =
      VeskPlatform::MainQueue::shared().asyncAfter(kRefreshInterval, [generation, task] {
        {
          auto& current = state();
          std::lock_guard<std::mutex> lock(current.mutex);
          if (current.generation != generation) return;  // shut down since
        }
        task();
      });
}

}  // namespace

std::optional<std::string> SdkBiClientTesting::reportStrategyAddress(const Text& channel,
                                                                     const Text& appId) {
  return strategyAddress(channel, appId);
}

void SdkBiClient::getReportStrategy() {
  getReportStrategyOneTime();
  scheduleAgain(&Fields::strategyTimer, &SdkBiClient::getReportStrategy);
}

void SdkBiClient::getReportStrategyOneTime() {
  DAVAR_LOG("getReportStrategyOneTime...");
  auto& shared = state();
  Text channel;
  Text appID;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    channel = shared.fields.channelID;
    appID = shared.fields.appID;
  }
  const auto address = strategyAddress(channel, appID);
  if (!address) return;
  std::shared_ptr<VeskPlatform::HTTPSession> session;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (!shared.fields.session)
      shared.fields.session = std::make_shared<VeskPlatform::HTTPSession>();
    session = shared.fields.session;
    generation = shared.generation;
  }
  VeskPlatform::HTTPRequest request;
  request.url = *address;
  request.method = VeskPlatform::HTTPMethod::get;
  session->request(std::move(request), [generation](const VeskPlatform::HTTPResponse& response) {
    {
      auto& current = state();
      std::lock_guard<std::mutex> lock(current.mutex);
      if (current.generation != generation) return;  // shut down since
    }
    handleStrategyReply(response);
  });
}

void SdkBiClient::sendHeart() {
  auto& shared = state();
  bool running = false;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    running = shared.fields.isRunning == 1;
  }
  if (running) sendHeartOneTime();
  scheduleAgain(&Fields::heartTimer, &SdkBiClient::sendHeart);
}

void SdkBiClient::sendHeartOneTime() {
  auto& shared = state();
  Message msg;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    const auto& role = shared.fields.roleInfo;
    if (!role || isEmpty(role->roleId())) {
      msg = nullptr;
    } else {
      msg = createMsgLocked(shared.fields, "device.heartbeat", std::nullopt);
      copyRoleFieldsLocked(shared.fields, msg);
    }
  }
  if (msg.is_null()) {
    DAVAR_LOG("no roleId,no send heart");
    return;
  }
  DAVAR_LOG("davar data sendHeart one time...");
  sendMessage(msg);
}

}  // namespace DavarData
