// What the browser writes to the real web engine on its debugging pipe: the bytes after the first
// are the stream of messages (JSON texts, each ending in a NUL byte) that a browser at the other
// end of a socket sends, then the browser goes away. The first byte picks what the web view asked
// for before the stream (a load, a script, the cookie sites, a cookie removal, the page count, a
// reload, back, a stop). Replies answer the engine's commands by their ids in order (1-3 at the
// start, 4 the attach, 5-13 the set-up), events carry the session id the attach reply named.
// Whatever the browser says, the engine ends up dead without crashing or hanging, every request
// of the view is answered exactly once, and the engine's threads end once the browser is gone.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "FuzzApp.h"
#include "platform/foundation/MainQueue.h"
#include "platform/webkit/ChromiumWebEngine.h"
#include "platform/webkit/URLRequest.h"
#include "platform/webkit/WKScriptMessage.h"
#include "platform/webkit/WKUserContentController.h"

using namespace VeskPlatform;

namespace {

// A web view's side of the engine: allows every navigation but one to a "deny" address.
class Client final : public WebEngineClient {
 public:
  void engineDecidePolicy(const WKNavigationAction& action, DecisionHandler handler) override {
    const auto address = action.request.url ? action.request.url->absoluteString() : std::string();
    handler(address.find("deny") == std::string::npos ? WKNavigationActionPolicy::allow
                                                      : WKNavigationActionPolicy::cancel);
  }
  void engineDidStartProvisional(const WKNavigation&) override {}
  void engineDidFinish(const WKNavigation&) override {}
  void engineDidFail(const WKNavigation&, const WKError&, bool) override {}
  void engineProgressChanged(double) override {}
  void engineReceivedMessage(const WKScriptMessage&) override {}
  void engineRequestsNewWindow(const WKNavigationAction&, const WKWindowFeatures&) override {}
  void engineChallenge(const URLAuthenticationChallenge&, ChallengeHandler handler) override {
    handler(URLSessionAuthChallengeDisposition::performDefaultHandling, std::nullopt);
  }
};

class Handler final : public WKScriptMessageHandler {
 public:
  void userContentController(WKUserContentController&, const WKScriptMessage&) override {}
};

WKWebViewConfiguration gConfiguration;

// Writes all of `bytes`, waiting while the socket is full (the engine's reader drains it).
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The process's threads, as /proc lists them.
int threadCount() {
  DIR* folder = ::opendir("/proc/self/task");
  if (folder == nullptr) std::abort();
  int count = 0;
  while (const dirent* entry = ::readdir(folder)) count += entry->d_name[0] != '.';
  ::closedir(folder);
  return count;
}

// Waits until the threads the engine started (its pipe's reader) have ended. The reader ends by
// itself within one poll of its session's close; while it runs it holds the pipe, its read buffer,
// the message in hand and the session's storage (through its weak handle), and a leak check made
// as the input returns has reported those as lost. A thread that never ends is a fault of its own.
void waitForTheEnginesThreads(int before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (threadCount() > before) {
    if (std::chrono::steady_clock::now() >= deadline) std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VeskFuzz::setUpApp();
  gConfiguration.applicationNameForUserAgent = "VeskFuzz/1.0";
  gConfiguration.userContentController->add(std::make_shared<Handler>(), "vesk");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int threadsBefore = threadCount();
  const std::uint8_t asks = data[0];
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  Client client;
  auto engine = ChromiumWebEngine::overConnection(gConfiguration, pair[0]);
  engine->attach(&client);

  int evaluations = 0, cookieSites = 0, removals = 0, pageCounts = 0;
  if (asks & 0x01) engine->load(URLRequest::withString("https://pages.example.com/start"));
  if (asks & 0x02) {
    engine->evaluateJavaScript(
        "document.title",
        [&](const nlohmann::json&, const std::optional<WKError>&) { ++evaluations; });
  }
  if (asks & 0x04) {
    engine->fetchCookieDomains([&](std::optional<std::vector<std::string>>) { ++cookieSites; });
  }
  if (asks & 0x08) engine->removeCookies("example.com", [&](bool) { ++removals; });
  if (asks & 0x10) engine->countPages([&](std::optional<int>) { ++pageCounts; });
  if (asks & 0x20) engine->reload();
  if (asks & 0x40) engine->goBack();
  if (asks & 0x80) engine->stopLoading();

  // The browser speaks, then goes away; the engine reads to the end and dies.
  writeAll(pair[1], data + 1, size - 1);
  ::shutdown(pair[1], SHUT_WR);
  if (!MainQueue::shared().runUntil([&] { return engine->isDead(); }, std::chrono::seconds(30))) {
    std::abort();  // the engine did not notice the end of the browser
  }
  engine->close();
  engine.reset();
  ::close(pair[1]);
  waitForTheEnginesThreads(threadsBefore);
  MainQueue::shared().drain();

  const auto once = [](int calls, bool asked) { return calls == (asked ? 1 : 0); };
  if (!once(evaluations, asks & 0x02) || !once(cookieSites, asks & 0x04) ||
      !once(removals, asks & 0x08) || !once(pageCounts, asks & 0x10)) {
    std::abort();
  }
  VeskFuzz::finishInput();
  return 0;
}
