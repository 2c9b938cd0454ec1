// One small HTTP request to a loopback server: through the platform's HTTP session (from the main
// thread until its completion has run on the main queue) against the same request on one kept
// libcurl handle, timed in interleaved pairs.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "PairedTiming.h"
#include "platform/foundation/MainQueue.h"
#include "platform/network/HTTPSession.h"
#include "platform/network/TransferAddress.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

using namespace VeskPlatform;

namespace {

constexpr const char* kReply = R"({"code":0,"message":"ok","data":{"id":"1001","value":42}})";

// A keep-alive server on 127.0.0.1 (TCP_NODELAY, one thread per connection) answering every
// request with the small JSON reply above. Requests carry no body, so a request ends at its blank
// line.
struct LoopbackServer {
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  LoopbackServer() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("loopback server");
      std::exit(1);
    }
    port = ntohs(address.sin_port);
    acceptor = std::thread([this] {
      for (;;) {
        int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) return;  // the listener was shut down
        std::thread([connection] { serve(connection); }).detach();
      }
    });
  }
  ~LoopbackServer() {
    shutdown(listener, SHUT_RDWR);
    acceptor.join();
    close(listener);
  }

  static void serve(int connection) {
    int one = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string body = kReply;
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string pending;
    char buffer[4096];
    for (;;) {
      ssize_t n = read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      std::size_t end;
      while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
        pending.erase(0, end + 4);
        if (write(connection, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) {
          close(connection);
          return;
        }
      }
    }
    close(connection);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/config"; }
};

LoopbackServer* gServer = nullptr;

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One request through the session against one on the kept handle, in interleaved pairs.
void BM_SessionRequest(benchmark::State& state) {
  HTTPSession session;
  HTTPRequest request;
  request.url = gServer->url();
  request.parseJSON = true;
  CURL* easy = curl_easy_init();
  const std::string url = gServer->url();
  std::string body;
  VeskPlatform::setTransferAddress(easy, url);  // as the session's own transfers set it
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);

  bool failed = false;
  auto throughSession = [&] {
    bool done = false;
    bool ok = false;
    session.request(request, [&](const HTTPResponse& r) {
      ok = !r.error && r.statusCode == 200;
      done = true;
    });
    MainQueue::shared().runUntil([&] { return done; }, std::chrono::seconds(10));
    failed |= !ok;
  };
  auto onKeptHandle = [&] {
    body.clear();
    long status = 0;
    failed |= curl_easy_perform(easy) != CURLE_OK ||
              curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
              status != 200;
    benchmark::DoNotOptimize(body.data());
  };
  // Both connections are open before the first pair.
  throughSession();
  onKeptHandle();
  VeskBench::timeInterleavedPairs(state, 1, throughSession, onKeptHandle);
  curl_easy_cleanup(easy);
  if (failed) state.SkipWithError("request failed");
}

BENCHMARK(BM_SessionRequest)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  gServer = new LoopbackServer();
  // Read by bench/run.sh: "<benchmark> <goal>".
  benchmark::AddCustomContext("pair:HTTP request through the session / kept libcurl handle",
                              "BM_SessionRequest 1.5");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete gServer;
  return 0;
}
