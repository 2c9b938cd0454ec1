// The web view over the real engine: a headless browser driven over its debugging pipe, loading
// pages from loopback servers. The browser answers in real time; the waits for it are bounded only
// to end a test that failed (pumpUntil), and the engine's own bounds run on the manual clock.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/HttpTestServer.h"
#include "platform/foundation/ManualClock.h"
#include "platform/webkit/ChromiumWebEngine.h"
#include "support/ChildProcess.h"
#include "support/TestApp.h"
#include "support/listener/OwnProcess.h"
#include "webkit/WebViewRecorder.h"
#include <arpa/inet.h>
#include <netinet/in.h>

using namespace VeskPlatform;
using VeskTesting::HttpTestServer;
using VeskTesting::MessageRecorder;
using VeskTesting::pumpUntil;
using VeskTesting::WebViewRecorder;

namespace {

// A loopback server answering fixed pages by path (404 for others).
class PageServer {
 public:
  PageServer() {
    server.setHandler([this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = pages_.find(request.path);
      if (it == pages_.end()) {
        response.status = 404;
        return;
      }
      if (it->second.rfind("redirect:", 0) == 0) {
        response.set_redirect(it->second.substr(9));
      } else if (it->second.rfind("status:", 0) == 0) {
        const auto colon = it->second.find(':', 7);
        response.status = std::stoi(it->second.substr(7, colon - 7));
        response.set_content(it->second.substr(colon + 1), "text/html; charset=utf-8");
      } else if (it->second == "no content") {
        response.status = 204;
      } else if (it->second.rfind("download:", 0) == 0) {
        response.set_header("Content-Disposition", "attachment; filename=\"file.bin\"");
        response.set_content(it->second.substr(9), "application/octet-stream");
      } else
        response.set_content(it->second, "text/html; charset=utf-8");
    });
  }
  // `html` "redirect:<address>" answers with a redirect there, "no content" with HTTP 204,
  // "download:<bytes>" with a file to save, "status:<code>:<html>" with that page and status.
  void page(const std::string& path, const std::string& html) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[path] = html;
  }
  std::string url(const std::string& path = "/") const { return server.url(path); }
  int requestsFor(const std::string& path) const {
    int count = 0;
    for (const auto& request : server.received()) count += request.path == path ? 1 : 0;
    return count;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> pages_;

 public:
  HttpTestServer server;  // last: stops before the pages it serves go
};

// Whether process `pid` is gone (ended and reaped), asking again and again while the main queue
// runs; the reaper gives a browser kCloseGrace of real time, and a loaded machine more to reap it.
bool processGone(int pid) {
  for (int i = 0; i < 900; ++i) {
    if (::kill(pid, 0) == -1 && errno == ESRCH) return true;
    MainQueue::shared().runUntil([] { return false; }, std::chrono::milliseconds(50));
  }
  return false;
}

class ChromiumWebViewTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    if (!ChromiumWebEngine::isAvailable())
      GTEST_SKIP() << "needs the headless browser at " << ChromiumWebEngine::browserPath()
                   << " (scripts/install-deps.sh installs it)";
    WebEngine::setFactory(ChromiumWebEngine::factory());
    view = VeskTesting::makeWebView(recorder, handler, {"closeEvent", "vesk"});
    engine = dynamic_cast<ChromiumWebEngine*>(&view->engine());
    ASSERT_NE(engine, nullptr);
  }
  void TearDown() override {
    view.reset();
    WebEngine::setFactory({});
  }

  // Loads `address` and waits for the load's end.
  void load(const std::string& address) {
    recorder->mark();
    view->load(URLRequest::withString(address));
    ASSERT_TRUE(pumpUntil([&] { return recorder->settled(); })) << address;
  }
  // Runs `script` in the page and returns its value (or "error <code>").
  nlohmann::json evaluate(const std::string& script) {
    std::optional<nlohmann::json> answer;
    view->evaluateJavaScript(
        script, [&](const nlohmann::json& result, const std::optional<WKError>& error) {
          answer = error ? nlohmann::json("error " + std::to_string(error->code)) : result;
        });
    EXPECT_TRUE(pumpUntil([&] { return answer.has_value(); })) << script;
    return answer.value_or(nlohmann::json("no answer"));
  }

  PageServer a, b;
  std::shared_ptr<WebViewRecorder> recorder = std::make_shared<WebViewRecorder>();
  std::shared_ptr<MessageRecorder> handler = std::make_shared<MessageRecorder>();
  std::shared_ptr<WKWebView> view;
  ChromiumWebEngine* engine = nullptr;
};

TEST_F(ChromiumWebViewTest, ALoadFinishesWithTheApplicationNameAtTheEndOfTheUserAgent) {
  a.page("/", "<html><head><title>Hello page</title></head><body>hi</body></html>");
  std::vector<double> progress;
  view->observeEstimatedProgress([&](double value) { progress.push_back(value); });
  load(a.url("/"));

  EXPECT_EQ(recorder->events,
            (std::vector<std::string>{"policy main " + a.url("/"), "start", "finish"}));
  EXPECT_EQ(view->URL()->absoluteString(), a.url("/"));
  EXPECT_EQ(view->title(), "Hello page");
  EXPECT_FALSE(view->isLoading());
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.front(), 0.1);
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  const auto requests = a.server.received();
  ASSERT_FALSE(requests.empty());
  const auto agent = requests.front().header("User-Agent");
  EXPECT_NE(agent.find("Mozilla/5.0"), std::string::npos) << agent;
  EXPECT_EQ(agent.substr(agent.size() - 15), " dazer-test/1.0") << agent;
  EXPECT_EQ(evaluate("navigator.userAgent"), agent);
  EXPECT_EQ(engine->userAgent(), agent);
}

TEST_F(ChromiumWebViewTest, MessagesCarryTheirBodyTheirFrameAndTheFramesRealOrigin) {
  b.page("/frame", "<script>window.webkit.messageHandlers.vesk.postMessage('from frame')</script>");
  a.page("/",
         "<script>"
         "window.webkit.messageHandlers.vesk.postMessage({cmd: 'captcha_result', args: {n: 1}});"
         "window.webkit.messageHandlers.closeEvent.postMessage();"
         "window.lost = typeof window.webkit.messageHandlers.other;"
         "</script><iframe src='" +
             b.url("/frame") + "'></iframe>");
  load(a.url("/"));
  ASSERT_TRUE(pumpUntil([&] { return handler->messages.size() >= 3; }));

  const auto& main = handler->messages[0];
  EXPECT_EQ(main.name, "vesk");
  EXPECT_EQ(main.body, (nlohmann::json{{"cmd", "captcha_result"}, {"args", {{"n", 1}}}}));
  EXPECT_TRUE(main.frameInfo.isMainFrame);
  EXPECT_EQ(main.frameInfo.securityOrigin, WKSecurityOrigin::of(a.url("/")));
  EXPECT_EQ(main.frameInfo.request.url->absoluteString(), a.url("/"));
  EXPECT_EQ(handler->messages[1].name, "closeEvent");
  EXPECT_TRUE(handler->messages[1].body.is_null());

  const auto& framed = handler->messages[2];
  EXPECT_EQ(framed.body, "from frame");
  EXPECT_FALSE(framed.frameInfo.isMainFrame);
  EXPECT_EQ(framed.frameInfo.securityOrigin, WKSecurityOrigin::of(b.url("/")));
  EXPECT_NE(framed.frameInfo.securityOrigin, main.frameInfo.securityOrigin);
  EXPECT_EQ(framed.frameInfo.request.url->absoluteString(), b.url("/frame"));
  EXPECT_EQ(recorder->count("policy sub " + b.url("/frame")), 1u) << "subframes ask the policy too";
  EXPECT_EQ(evaluate("window.lost"), "undefined") << "only registered names exist in the page";
  // A message too large for the pipe throws in the page; the session goes on.
  EXPECT_EQ(
      evaluate("try { window.webkit.messageHandlers.vesk.postMessage('x'.repeat(5 << 20)); 'sent' }"
               " catch (e) { e.name }"),
      "RangeError");
  EXPECT_EQ(evaluate("window.webkit.messageHandlers.vesk.postMessage('after'); 1"), 1);
  ASSERT_TRUE(pumpUntil([&] { return handler->messages.size() == 4; }));
  EXPECT_EQ(handler->messages[3].body, "after");
}

TEST_F(ChromiumWebViewTest, ScriptsRunInTheMainFrameAndReturnTheirValues) {
  a.page("/", "<script>var answer = 41;</script>");
  load(a.url("/"));
  const std::vector<std::pair<std::string, nlohmann::json>> cases = {
      {"answer + 1", 42},
      {"'a' + 'b'", "ab"},
      {"({list: [1, true, null], text: 'x'})", {{"list", {1, true, nullptr}}, {"text", "x"}}},
      {"undefined", nullptr},
      {"throw new Error('boom')", "error 4"},
      {"(function () {})", "error 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluate(c.first), c.second) << c.first;
}

TEST_F(ChromiumWebViewTest, ALoadFromAClosedPortFailsProvisionally) {
  std::string closed;
  {
    HttpTestServer gone;
    closed = gone.url("/");
  }
  load(closed);
  EXPECT_EQ(recorder->events,
            (std::vector<std::string>{"policy main " + closed, "start", "failProvisional -1004"}));
  ASSERT_EQ(recorder->errors.size(), 1u);
  EXPECT_NE(recorder->errors[0].localizedDescription.find("ERR_CONNECTION_REFUSED"),
            std::string::npos);
  EXPECT_FALSE(view->isLoading());
  EXPECT_FALSE(view->URL().has_value());

  // The view still works afterwards.
  a.page("/", "ok");
  load(a.url("/"));
  EXPECT_EQ(recorder->events.back(), "finish");
}

TEST_F(ChromiumWebViewTest, NewWindowsAskTheUIDelegateAndNoSecondPageOpens) {
  a.page("/", "<a id='blank' href='" + b.url("/linked") + "' target='_blank'>open</a>");
  b.page("/popup", "popup");
  b.page("/linked", "linked");
  load(a.url("/"));
  EXPECT_EQ(
      evaluate("window.open('" + b.url("/popup") + "', '_blank', 'width=300,height=200') === null"),
      true);
  evaluate("document.getElementById('blank').click(); 1");
  ASSERT_TRUE(pumpUntil([&] { return recorder->count("newWindow") >= 2; }));

  EXPECT_EQ(recorder->count("newWindow " + b.url("/popup")), 1u);
  EXPECT_EQ(recorder->count("newWindow " + b.url("/linked")), 1u);
  // The browser drops a closed page a moment after the close: ask until one page is left.
  std::optional<int> pages;
  bool asking = false;
  ASSERT_TRUE(pumpUntil([&] {
    if (pages == 1) return true;
    if (!asking) {
      asking = true;
      engine->countPages([&](std::optional<int> count) {
        pages = count;
        asking = false;
      });
    }
    return false;
  })) << pages.value_or(-1);
  EXPECT_EQ(b.requestsFor("/popup"), 0) << "the window was closed before it loaded";
  EXPECT_EQ(view->URL()->absoluteString(), a.url("/"));
}

TEST_F(ChromiumWebViewTest, AnswerCancelStopsTheNavigationBeforeAnyRequest) {
  a.page("/", "start");
  a.page("/blocked", "blocked");
  recorder->policy = [](const WKNavigationAction& action) {
    return action.request.url->absoluteString().find("/blocked") != std::string::npos
               ? WKNavigationActionPolicy::cancel
               : WKNavigationActionPolicy::allow;
  };
  load(a.url("/"));
  recorder->events.clear();
  evaluate("location.href = '/blocked'; 1");
  ASSERT_TRUE(pumpUntil([&] { return recorder->count("policy") >= 1; }));
  view->load(URLRequest::withString(a.url("/blocked?direct")));
  ASSERT_TRUE(pumpUntil([&] { return recorder->count("policy") >= 2; }));
  // Time for a load that should not happen to show up.
  pumpUntil([] { return false; }, std::chrono::milliseconds(300));

  EXPECT_EQ(recorder->events,
            (std::vector<std::string>{"policy main " + a.url("/blocked"),
                                      "policy main " + a.url("/blocked?direct")}));
  EXPECT_EQ(a.requestsFor("/blocked"), 0);
  EXPECT_EQ(view->URL()->absoluteString(), a.url("/"));
  EXPECT_FALSE(view->isLoading());
}

TEST_F(ChromiumWebViewTest, BackForwardAndReloadMoveThroughTheHistory) {
  a.page("/1", "<title>one</title>");
  a.page("/2", "<title>two</title>");
  load(a.url("/1"));
  EXPECT_FALSE(view->canGoBack());
  load(a.url("/2"));
  EXPECT_TRUE(view->canGoBack());
  EXPECT_FALSE(view->canGoForward());

  recorder->mark();
  view->goBack();
  ASSERT_TRUE(pumpUntil([&] { return recorder->settled(); }));
  EXPECT_EQ(view->URL()->absoluteString(), a.url("/1"));
  EXPECT_EQ(view->title(), "one");
  EXPECT_TRUE(view->canGoForward());

  recorder->mark();
  view->goForward();
  ASSERT_TRUE(pumpUntil([&] { return recorder->settled(); }));
  EXPECT_EQ(view->URL()->absoluteString(), a.url("/2"));

  const int requestsBeforeReload = a.requestsFor("/2");
  recorder->mark();
  view->reload();
  ASSERT_TRUE(pumpUntil([&] { return recorder->settled(); }));
  EXPECT_EQ(view->URL()->absoluteString(), a.url("/2"));
  EXPECT_EQ(a.requestsFor("/2"), requestsBeforeReload + 1) << "a reload asks the server again";

  std::vector<WKNavigationType> types;
  for (const auto& action : recorder->actions) types.push_back(action.navigationType);
  EXPECT_EQ(types,
            (std::vector<WKNavigationType>{
                WKNavigationType::other, WKNavigationType::other, WKNavigationType::backForward,
                WKNavigationType::backForward, WKNavigationType::reload}));
}

TEST_F(ChromiumWebViewTest, ABrowserThatDiesFailsTheLoadAndEveryPendingAnswer) {
  a.page("/", "ok");
  load(a.url("/"));
  const int pid = engine->browserPid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);

  ASSERT_TRUE(pumpUntil([&] { return engine->isDead(); }));
  EXPECT_EQ(evaluate("1"), "error 2");
  load(a.url("/"));
  EXPECT_EQ(recorder->events.back(), "failProvisional 2");
  EXPECT_EQ(recorder->errors.back().domain, WKError::kWebKitErrorDomain);
}

TEST_F(ChromiumWebViewTest, ClosingTheViewMidLoadEndsTheBrowserAndAnswersWaitingCallers) {
  a.page("/", "ok");
  load(a.url("/"));
  const int pid = engine->browserPid();
  std::optional<std::vector<WKWebsiteDataRecord>> records;
  view->configuration()->websiteDataStore->fetchDataRecords(
      {WKWebsiteDataStore::kCookies},
      [&](std::vector<WKWebsiteDataRecord> found) { records = found; });
  view->load(URLRequest::withString(a.url("/")));
  view.reset();

  // The reaper ends and reaps it off this thread.
  EXPECT_TRUE(processGone(pid)) << "the browser was reaped";
  EXPECT_TRUE(pumpUntil([&] { return records.has_value(); }))
      << "the store's question was answered";
  EXPECT_EQ(recorder->events.back(), "finish") << "nothing more was reported";
}

TEST_F(ChromiumWebViewTest, TheSDKStoreListsAndClearsThePagesCookies) {
  a.page("/", "<script>document.cookie = 'session=1; max-age=3600';</script>");
  load(a.url("/"));
  auto store = view->configuration()->websiteDataStore;
  EXPECT_EQ(store->folder().rfind(app.rootPath(), 0), 0u);

  auto fetch = [&] {
    std::optional<std::vector<WKWebsiteDataRecord>> records;
    store->fetchDataRecords({WKWebsiteDataStore::kCookies},
                            [&](std::vector<WKWebsiteDataRecord> found) { records = found; });
    EXPECT_TRUE(pumpUntil([&] { return records.has_value(); }));
    return records.value_or(std::vector<WKWebsiteDataRecord>{});
  };
  auto records = fetch();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].displayName, "127.0.0.1");
  bool removed = false;
  store->removeData({WKWebsiteDataStore::kCookies}, records, [&] { removed = true; });
  ASSERT_TRUE(pumpUntil([&] { return removed; }));
  EXPECT_TRUE(fetch().empty());
  EXPECT_EQ(evaluate("document.cookie"), "");
}

}  // namespace

namespace {

// A browser program that exits at once: the load fails, nothing waits for it.
TEST_F(ChromiumWebViewTest, ABrowserThatCannotStartFailsLoadsAtOnce) {
  view.reset();
  ::setenv("VESK_BROWSER", "/bin/false", 1);
  view = VeskTesting::makeWebView(recorder, handler, {"vesk"});
  ::unsetenv("VESK_BROWSER");
  auto* failed = dynamic_cast<ChromiumWebEngine*>(&view->engine());
  ASSERT_NE(failed, nullptr);
  recorder->mark();
  view->load(URLRequest::withString(a.url("/")));
  // Nothing on the manual clock moves: the load ends on the browser's exit alone.
  ASSERT_TRUE(pumpUntil([&] { return recorder->settled(); }));
  EXPECT_EQ(recorder->events.back(), "failProvisional 2");
  EXPECT_TRUE(failed->isDead());
  EXPECT_EQ(evaluate("1"), "error 2");
}

}  // namespace

namespace {

// Dialogs do not block the page, and a document without a request (about:blank) still finishes.
TEST_F(ChromiumWebViewTest, DialogsReturnAtOnceAndADocumentWithoutARequestFinishes) {
  a.page("/", "<script>alert('hi'); window.answer = confirm('sure?');</script>");
  load(a.url("/"));
  EXPECT_EQ(recorder->events.back(), "finish");
  EXPECT_EQ(evaluate("window.answer"), false);
  load("about:blank");
  EXPECT_EQ(recorder->events.back(), "finish");
  EXPECT_EQ(view->URL()->absoluteString(), "about:blank");
}

}  // namespace

namespace {

TEST_F(ChromiumWebViewTest, AServerRedirectAsksThePolicyAgainAndARefusedOneEndsTheLoad) {
  a.page("/go", "redirect:" + a.url("/landing"));
  a.page("/landing", "<title>landed</title>");
  a.page("/away", "redirect:" + b.url("/elsewhere"));
  b.page("/elsewhere", "elsewhere");
  recorder->policy = [&](const WKNavigationAction& action) {
    return action.request.url->absoluteString() == b.url("/elsewhere")
               ? WKNavigationActionPolicy::cancel
               : WKNavigationActionPolicy::allow;
  };
  load(a.url("/go"));
  EXPECT_EQ(recorder->events,
            (std::vector<std::string>{"policy main " + a.url("/go"), "start",
                                      "policy main " + a.url("/landing"), "finish"}));
  EXPECT_EQ(view->URL()->absoluteString(), a.url("/landing"));

  recorder->events.clear();
  load(a.url("/away"));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"policy main " + a.url("/away"), "start",
                                                        "policy main " + b.url("/elsewhere"),
                                                        "failProvisional 102"}));
  EXPECT_EQ(b.requestsFor("/elsewhere"), 0);
  EXPECT_EQ(view->URL()->absoluteString(), a.url("/landing"));
}

}  // namespace

namespace {

// The pipe takes messages up to a bound: a longer answer ends the session with an error instead
// of growing without limit. The engine here has a small bound, so the browser need not build and
// send the production bound's worth; an answer within it still comes through.
TEST_F(ChromiumWebViewTest, AnAnswerLongerThanThePipeBoundEndsTheSessionWithAnError) {
  constexpr std::size_t kBound = 256u << 10;
  view.reset();
  ChromiumWebEngine::Limits limits;
  limits.maxMessageBytes = kBound;
  WebEngine::setFactory(ChromiumWebEngine::factory(limits));
  view = VeskTesting::makeWebView(recorder, handler, {"vesk"});
  engine = dynamic_cast<ChromiumWebEngine*>(&view->engine());
  ASSERT_NE(engine, nullptr);
  a.page("/", "ok");
  load(a.url("/"));
  EXPECT_EQ(evaluate("'x'.repeat(" + std::to_string(kBound - 1024) + ").length"), kBound - 1024);
  EXPECT_EQ(evaluate("'x'.repeat(" + std::to_string(kBound - 1024) + ")").get<std::string>().size(),
            kBound - 1024)
      << "an answer within the bound";
  EXPECT_FALSE(engine->isDead());
  EXPECT_EQ(evaluate("'x'.repeat(" + std::to_string(kBound + 1024) + ")"), "error 2");
  EXPECT_TRUE(engine->isDead());
}

// A document whose reply is not 2xx fails its navigation before it commits, as the scripted engine
// does; the page shown stays, and the view loads on afterwards.
TEST_F(ChromiumWebViewTest, ADocumentReplyOutside2xxFailsTheLoad) {
  a.page("/", "<title>first</title>");
  a.page("/gone", "status:410:<title>gone</title>gone");
  a.page("/broken", "status:500:<title>broken</title>broken");
  const std::vector<std::string> refused = {"/missing", "/gone", "/broken"};  // 404 without body
  load(a.url("/"));
  for (const auto& path : refused) {
    const int commitsBefore = recorder->commits;
    recorder->events.clear();
    recorder->errors.clear();
    load(a.url(path));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"policy main " + a.url(path), "start",
                                                          "failProvisional -1011"}))
        << path;
    ASSERT_EQ(recorder->errors.size(), 1u) << path;
    EXPECT_EQ(recorder->errors[0].domain, WKError::kURLErrorDomain);
    EXPECT_EQ(recorder->commits, commitsBefore) << path;
    EXPECT_EQ(view->URL()->absoluteString(), a.url("/")) << path;
    EXPECT_FALSE(view->isLoading());
  }
  a.page("/next", "<title>next</title>");
  load(a.url("/next"));
  EXPECT_EQ(recorder->events.back(), "finish");
  EXPECT_EQ(view->title(), "next");
}

}  // namespace

namespace {

// A browser that dies after the page has loaded leaves no navigation to fail: the view reports
// the page as gone, so its owner never waits on a dead page.
TEST_F(ChromiumWebViewTest, ABrowserThatDiesAfterTheLoadIsReportedAsTerminated) {
  a.page("/", "ok");
  load(a.url("/"));
  ::kill(engine->browserPid(), SIGKILL);
  ASSERT_TRUE(pumpUntil([&] { return recorder->count("terminated") == 1; }));
  EXPECT_EQ(recorder->events.back(), "terminated");
  EXPECT_EQ(recorder->count("fail"), 0u) << "no navigation was in progress";
}

// Answers that bring no document (HTTP 204, a file to save) never commit: the navigation ends as
// one the policy interrupted, instead of leaving the load open.
TEST_F(ChromiumWebViewTest, ANavigationThatNeverCommitsFails) {
  a.page("/", "<a id='empty' href='/empty'>empty</a><a id='file' href='/file'>file</a>");
  a.page("/empty", "no content");
  a.page("/file", "download:0123456789");
  load(a.url("/"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"load", "/empty"}, {"load", "/file"}, {"link", "empty"}, {"link", "file"}};
  for (const auto& c : cases) {
    recorder->mark();
    if (c.first == "load")
      view->load(URLRequest::withString(a.url(c.second)));
    else
      evaluate("document.getElementById('" + c.second + "').click(); 1");
    ASSERT_TRUE(pumpUntil([&] { return recorder->settled(); })) << c.first << " " << c.second;
    EXPECT_EQ(recorder->events.back(), "failProvisional 102") << c.first << " " << c.second;
    EXPECT_EQ(recorder->errors.back().domain, WKError::kWebKitErrorDomain);
    EXPECT_FALSE(view->isLoading());
    EXPECT_EQ(view->URL()->absoluteString(), a.url("/")) << "the page shown stays";
  }
}

// A server that takes the connection and never answers: the navigation fails when its bound is
// up, on the main queue's clock.
TEST_F(ChromiumWebViewTest, ANavigationToAServerThatNeverAnswersFailsAtItsBound) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 16), 0);  // connections wait in the backlog, never answered
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string silent = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  view->load(URLRequest::withString(silent));
  ASSERT_TRUE(pumpUntil([&] { return recorder->count("start") == 1; }));
  VeskPlatform::MainQueueTesting::advance(
      MainQueue::shared(), WebEngine::kNavigationTimeout - std::chrono::milliseconds(1));
  MainQueue::shared().drain();
  EXPECT_TRUE(view->isLoading());
  EXPECT_FALSE(recorder->settled());
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::milliseconds(1));
  ASSERT_TRUE(pumpUntil([&] { return recorder->settled(); }));
  EXPECT_EQ(recorder->events.back(), "failProvisional -1001");
  EXPECT_FALSE(view->isLoading());
  ::close(listener);

  // The view still loads afterwards.
  a.page("/", "ok");
  load(a.url("/"));
  EXPECT_EQ(recorder->events.back(), "finish");
}

// The binding the bridge posts through is gone from the page once the bridge holds it; a page
// that reaches it anyway (a fresh frame's copy) with a huge text is dropped, not the session.
TEST_F(ChromiumWebViewTest, PageScriptCannotEndTheSessionThroughTheHiddenBinding) {
  a.page("/", "<body>page</body>");
  load(a.url("/"));
  EXPECT_EQ(evaluate("typeof window.__veskMessageBridge"), "undefined");
  EXPECT_EQ(
      evaluate("Object.getOwnPropertyNames(window).filter(n => n.startsWith('__vesk')).length"), 0);
  // Direct calls from anywhere the page can reach: its own window and a fresh empty frame.
  evaluate(
      "const big = 'x'.repeat(40 << 20);"
      "try { window.__veskMessageBridge(big) } catch (e) {}"
      "const frame = document.body.appendChild(document.createElement('iframe'));"
      "try { frame.contentWindow.__veskMessageBridge(big) } catch (e) {}"
      "try { frame.contentWindow.__veskMessageBridge("
      "  JSON.stringify({name: 'vesk', body: 'x'.repeat(40 << 20)})) } catch (e) {} 1");
  EXPECT_EQ(evaluate("window.webkit.messageHandlers.vesk.postMessage('after'); 2"), 2);
  ASSERT_TRUE(pumpUntil([&] { return !handler->messages.empty(); }));
  EXPECT_FALSE(engine->isDead());
  EXPECT_EQ(handler->messages.back().body, "after");
  EXPECT_EQ(evaluate("1 + 1"), 2);
}

// Closing the view returns at once, even when the browser does not exit by itself: a reaper ends
// it and reaps it off the caller's thread.
TEST_F(ChromiumWebViewTest, ClosingTheViewDoesNotWaitForTheBrowser) {
  a.page("/", "ok");
  load(a.url("/"));
  const int pid = engine->browserPid();
  // The browser's whole process group: the launcher script may run the browser as its child.
  ASSERT_EQ(::kill(-pid, SIGSTOP), 0);  // it cannot take the close command
  view.reset();
  EXPECT_EQ(::kill(pid, 0), 0) << "the close did not wait for the browser's end";
  EXPECT_TRUE(processGone(pid)) << "the reaper ended and reaped it";
}

// A command the browser does not answer fails the session at its bound, on the main queue's clock.
TEST_F(ChromiumWebViewTest, ACommandUnansweredForItsBoundEndsTheSession) {
  a.page("/", "ok");
  load(a.url("/"));
  const int pid = engine->browserPid();
  // The browser's whole process group: the launcher script may run the browser as its child.
  ASSERT_EQ(::kill(-pid, SIGSTOP), 0);
  std::optional<nlohmann::json> answer;
  view->evaluateJavaScript("1", [&](const nlohmann::json& result, const std::optional<WKError>& e) {
    answer = e ? nlohmann::json("error " + std::to_string(e->code)) : result;
  });
  VeskPlatform::MainQueueTesting::advance(
      MainQueue::shared(), ChromiumWebEngine::kCommandTimeout - std::chrono::milliseconds(1));
  MainQueue::shared().drain();
  EXPECT_FALSE(answer.has_value());
  EXPECT_FALSE(engine->isDead());
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::milliseconds(1));
  ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, "error 2");
  EXPECT_TRUE(engine->isDead());
}

}  // namespace

namespace {

// A "browser" that starts and never answers: the start has its own bound, longer than a
// command's, on the main queue's clock; then the load fails.
TEST_F(ChromiumWebViewTest, TheStartHasItsOwnLongerBound) {
  static_assert(ChromiumWebEngine::kStartTimeout > ChromiumWebEngine::kCommandTimeout,
                "the start is bounded longer than a command");
  view.reset();
  const std::string fake = app.rootPath() + "/silent-browser";
  {
    FILE* file = std::fopen(fake.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("#!/bin/sh\nexec sleep 600\n", file);
    std::fclose(file);
    ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  }
  ::setenv("VESK_BROWSER", fake.c_str(), 1);
  view = VeskTesting::makeWebView(recorder, handler, {"vesk"});
  ::unsetenv("VESK_BROWSER");
  auto* silent = dynamic_cast<ChromiumWebEngine*>(&view->engine());
  ASSERT_NE(silent, nullptr);
  recorder->mark();
  view->load(URLRequest::withString(a.url("/")));
  VeskPlatform::MainQueueTesting::advance(
      MainQueue::shared(), ChromiumWebEngine::kStartTimeout - std::chrono::milliseconds(1));
  MainQueue::shared().drain();
  EXPECT_FALSE(silent->isDead()) << "still within the start's bound";
  EXPECT_FALSE(recorder->settled());
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::milliseconds(1));
  MainQueue::shared().drain();
  EXPECT_TRUE(silent->isDead());
  ASSERT_TRUE(recorder->settled());
  EXPECT_EQ(recorder->events.back(), "failProvisional 2");
}

}  // namespace

namespace {

// The processes of process group `group` that still run (zombies left out: they run nothing).
int runningMembersOf(int group) {
  int running = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    char state = 0;
    int parent = 0, processGroup = 0;
    fields >> state >> parent >> processGroup;
    if (processGroup == group && state != 'Z') ++running;
  }
  return running;
}

// A game that exits right after closing a view (its reaper still waiting for the browser) leaves
// no browser process behind, and its exit is clean: no thread of the closed view is left unjoined
// (a sanitizer build reports one at exit). The browser is stopped, so the reaper still waits while
// the view's reader has already ended.
// The game's process is a second process of this test program (started fresh, not forked from this
// threaded one), running ChildProcessExitsRightAfterClosingAView below; it writes its browser's
// process id to the file that kExitReportVariable names.
constexpr const char* kExitReportVariable = "VESK_TEST_EXIT_REPORT";

TEST_F(ChromiumWebViewTest, AProcessThatExitsRightAfterClosingAViewLeavesNoBrowserBehind) {
  view.reset();
  const std::string report = app.folder() + "/browser.pid";
  const auto child = VeskTesting::startOwnTest(
      "ChromiumWebViewTest.ChildProcessExitsRightAfterClosingAView", kExitReportVariable, report);
  ASSERT_TRUE(child && child->started());
  const auto status = child->wait(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "the game's process did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  int browser = -1;
  std::ifstream(report) >> browser;
  ASSERT_GT(browser, 0) << "the page did not load in the game's process";
  bool gone = false;
  for (int i = 0; i < 900 && !gone; ++i) {
    gone = runningMembersOf(browser) == 0;
    if (!gone) MainQueue::shared().runUntil([] { return false; }, std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "browser processes still run: " << runningMembersOf(browser);
}

TEST_F(ChromiumWebViewTest, ChildProcessExitsRightAfterClosingAView) {
  const char* report = std::getenv(kExitReportVariable);
  if (!report)
    GTEST_SKIP() << "runs as the game's process of AProcessThatExitsRightAfterClosingAView";
  recorder->mark();
  view->load(URLRequest::withString("about:blank"));
  const bool loaded = pumpUntil([&] { return recorder->settled(); });
  const int pid = loaded ? engine->browserPid() : -1;
  std::ofstream(report) << pid << std::endl;
  if (pid > 0) ::kill(-pid, SIGSTOP);  // it cannot take the close command
  view.reset();                        // the reaper starts its wait for the browser
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the reader ends (one poll)
  std::exit(0);  // and the game ends while the reaper still waits
}

// The engine's reader of the pipe, over a socket whose other end the test holds as the browser
// would. Told to stop by the view's close, the reader ends by itself within one poll, even while
// the browser keeps the pipe open with messages in flight: a reader that outlived its view would
// hold the pipe, its buffer and the session's storage for ever.
int threadsOfThisProcess() {
  DIR* folder = ::opendir("/proc/self/task");
  if (folder == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(folder)) count += entry->d_name[0] != '.';
  ::closedir(folder);
  return count;
}

class ChromiumPipeReaderTest : public VeskTesting::AppTest {};

TEST_F(ChromiumPipeReaderTest, TheReaderEndsAfterTheCloseWhileTheBrowserKeepsTalking) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();  // counts the process's threads
  // A thread started and joined first: a runtime that starts a thread of its own with the process's
  // first one (ThreadSanitizer does) then has it in the count before.
  std::thread([] {}).join();
  const int before = threadsOfThisProcess();
  ASSERT_GT(before, 0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ::fcntl(pair[1], F_SETFL, O_NONBLOCK);
  WKWebViewConfiguration configuration;
  auto engine = ChromiumWebEngine::overConnection(configuration, pair[0]);
  // Events of no session the engine knows, as many as the socket holds, more after the close.
  const std::string event =
      std::string(R"({"method":"Page.frameNavigated","sessionId":"other","params":{"frame":{)") +
      R"("id":"f","url":"https://pages.example.com/)" + std::string(512, 'a') + R"("}}})" +
      std::string(1, '\0');
  const auto talk = [&] {
    while (::send(pair[1], event.data(), event.size(), MSG_NOSIGNAL) > 0) {
    }
  };
  talk();
  MainQueue::shared().drain();
  engine->close();
  engine.reset();
  MainQueue::shared().drain();
  bool ended = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(ended = threadsOfThisProcess() <= before) && std::chrono::steady_clock::now() < end) {
    talk();
    MainQueue::shared().runUntil([] { return false; }, std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended) << "the pipe's reader still runs after its view closed";
  ::close(pair[1]);
}

}  // namespace
