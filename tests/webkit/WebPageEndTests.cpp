// The web page never strands the player: every navigation ends (an address with no page, a load
// that takes too long, an answer with nothing to show), a page whose process dies after its load
// is reported as a failed load, the bridge hears the origin the page's first navigation landed
// on, and a missing browser makes pages fail with a line that says how to install it.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "China/CHCaptchaFlow.h"
#include "China/VeskViewController.h"
#include "Common/UI/JSBridgeHandler.h"
#include "Common/UI/WebView.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/WebViewController.h"
#include "facade/ChinaAccountTestSupport.h"
#include "facade/LogLines.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualClock.h"
#include "platform/webkit/ChromiumWebEngine.h"
#include "platform/webkit/ScriptedWebEngine.h"
#include "screens/WebPageSupport.h"
#include "support/TestApp.h"
#include "webkit/WebViewRecorder.h"

using namespace VeskPlatform;
using VeskTesting::MessageRecorder;
using VeskTesting::WebViewRecorder;

namespace {

class NavigationEndTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    WebEngine::setFactory(ScriptedWebEngine::factory());
    ScriptedWebEngine::resetScripts();
    view = VeskTesting::makeWebView(recorder, handler, {"vesk"});
    engine = ScriptedWebEngine::latest();
    ASSERT_NE(engine, nullptr);
  }
  void TearDown() override { ScriptedWebEngine::resetScripts(); }
  void run() { MainQueue::shared().drain(); }

  std::shared_ptr<WebViewRecorder> recorder = std::make_shared<WebViewRecorder>();
  std::shared_ptr<MessageRecorder> handler = std::make_shared<MessageRecorder>();
  std::shared_ptr<WKWebView> view;
  std::shared_ptr<ScriptedWebEngine> engine;
};

TEST_F(NavigationEndTest, AnAddressWithNoScriptedPageFailsLikeAnUnknownHost) {
  view->load(URLRequest::withString("https://nobody.example/page"));
  run();
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"policy main https://nobody.example/page",
                                                        "start", "failProvisional -1003"}));
  EXPECT_FALSE(view->isLoading());
}

// A load that never ends by itself fails when the navigation's bound is up; an answer with no
// document ends at once.
TEST_F(NavigationEndTest, EveryNavigationEndsByItsBound) {
  ScriptedPage neverLoads;  // the document arrived, its load never ends
  neverLoads.outcome = ScriptedPage::Outcome::hang;
  ScriptedWebEngine::script("https://a.example/never", neverLoads);
  ScriptedPage empty;
  empty.outcome = ScriptedPage::Outcome::noContent;
  ScriptedWebEngine::script("https://a.example/empty", empty);

  struct Case {
    std::string address;
    std::string end;
    bool timed;
  };
  const std::vector<Case> cases = {
      {"https://a.example/never", "fail -1001", true},
      {"https://a.example/empty", "failProvisional 102", false},
  };
  for (const auto& c : cases) {
    recorder->events.clear();
    view->load(URLRequest::withString(c.address));
    run();
    if (c.timed) {
      EXPECT_TRUE(view->isLoading()) << c.address;
      VeskPlatform::MainQueueTesting::advance(
          MainQueue::shared(), WebEngine::kNavigationTimeout - std::chrono::nanoseconds(1));
      run();
      EXPECT_TRUE(view->isLoading()) << c.address << ": ended before its bound";
      EXPECT_EQ(recorder->events.back(), "start") << c.address;
      VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::nanoseconds(1));
      run();
    }
    EXPECT_FALSE(view->isLoading()) << c.address;
    EXPECT_EQ(recorder->events.back(), c.end) << c.address;
    EXPECT_EQ(recorder->count("fail"), 1u) << c.address;
  }
  // A load that ended in time leaves no bound behind.
  ScriptedWebEngine::script("https://a.example/ok", ScriptedPage{});
  recorder->events.clear();
  view->load(URLRequest::withString("https://a.example/ok"));
  run();
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), WebEngine::kNavigationTimeout * 2);
  run();
  EXPECT_EQ(recorder->events.back(), "finish");
  EXPECT_EQ(MainQueue::shared().pendingTimers(), 0u);
}

// The SDK's web page as the captcha step uses it, with a recording owner.
class RecordingOwner : public VeskAPI::WebControllerDelegate {
 public:
  std::vector<std::string> events;
  void success() override { events.push_back("success"); }
  void failed(const WKError& error) override {
    events.push_back("failed " + std::to_string(error.code));
  }
  void didReceiveWKScriptMessage(const nlohmann::json& dict) override {
    events.push_back("message " + dict.dump());
  }
  void close() override { events.push_back("close"); }
};

class WebPageEndTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    WebEngine::setFactory(ScriptedWebEngine::factory());
    ScriptedWebEngine::resetScripts();
  }
  void TearDown() override {
    root->dismiss(false);
    MainQueue::shared().drain();
    ScriptedWebEngine::resetScripts();
  }
  std::shared_ptr<VeskAPI::WebViewController> show(const std::string& address) {
    auto page = std::make_shared<VeskAPI::WebViewController>(address, false, false, true, 100, 100);
    page->delegate = owner;
    root->present(page, false);
    MainQueue::shared().drain();
    return page;
  }

  VeskTesting::LogLines logs;
  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
};

TEST_F(WebPageEndTest, APageWhoseProcessDiesAfterItsLoadIsAFailedLoad) {
  ScriptedWebEngine::script("https://pages.example/*", ScriptedPage{});
  const auto page = show("https://pages.example/captcha");
  ASSERT_EQ(owner->events, std::vector<std::string>{"success"});
  VeskTesting::engineOf(*page)->terminateContentProcess();
  MainQueue::shared().drain();
  EXPECT_EQ(owner->events, (std::vector<std::string>{"success", "failed 2"}));
  EXPECT_TRUE(page->webview()->navigationBar()->superview() == page->webview().get())
      << "the page offers its bar to reload or close";
}

// The bridge hears the origin where the first navigation landed, after a server redirect the
// policy allowed; a later page of another origin, and the address first asked for, are not heard.
TEST_F(WebPageEndTest, TheBridgeHearsTheOriginTheFirstNavigationCommitted) {
  ScriptedPage moved;
  moved.redirectTo = "https://landing.example/captcha?id=1";
  ScriptedWebEngine::script("https://start.example/captcha*", moved);
  ScriptedWebEngine::script("https://landing.example/*", ScriptedPage{});
  ScriptedWebEngine::script("https://elsewhere.example/*", ScriptedPage{});
  const auto page = show("https://start.example/captcha");
  ASSERT_EQ(owner->events, std::vector<std::string>{"success"});
  auto engine = VeskTesting::engineOf(*page);

  engine->postMessage("vesk", VeskTesting::commandText("captcha_result", {{"captcha_id", "1"}}));
  engine->postMessage("closeEvent", "");
  MainQueue::shared().drain();
  ASSERT_EQ(owner->events.size(), 3u);
  EXPECT_EQ(owner->events[1].rfind("message ", 0), 0u);
  EXPECT_EQ(owner->events[2], "close");

  // A frame showing the address first asked for is of another origin.
  engine->postMessage("closeEvent", "", ScriptedWebEngine::subframe("https://start.example/x"));
  WKFrameInfo first{true, URLRequest::withString("https://start.example/captcha"),
                    WKSecurityOrigin::of("https://start.example/captcha")};
  engine->postMessage("closeEvent", "", first);
  // The page goes on to another origin, which stays unheard.
  engine->followLink("https://elsewhere.example/next");
  MainQueue::shared().drain();
  engine->postMessage("closeEvent", "");
  MainQueue::shared().drain();
  EXPECT_EQ(owner->events.back(), "success");
  EXPECT_EQ(std::count(owner->events.begin(), owner->events.end(), "close"), 1);
  EXPECT_EQ(logs.containing("Refused a message from web content").size(), 3u);
}

// Without a browser the default engine's pages fail at once, and one line says how to install it.
TEST_F(WebPageEndTest, WithoutABrowserThePageFailsAndOneLineNamesTheInstallScript) {
  ::setenv("VESK_BROWSER", (app.rootPath() + "/no-such-browser").c_str(), 1);
  WebEngine::setFactory(ChromiumWebEngine::factory());
  const auto page = show("https://pages.example/captcha");
  ::unsetenv("VESK_BROWSER");
  WebEngine::setFactory(ScriptedWebEngine::factory());
  ASSERT_TRUE(VeskTesting::pumpUntil([&] { return !owner->events.empty(); }));
  EXPECT_EQ(owner->events, std::vector<std::string>{"failed 2"});
  const auto lines = logs.containing("scripts/install-deps.sh");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no-such-browser"), std::string::npos) << lines[0];
}

// A program that chooses no engine gets the browser: the same page, the same single line.
TEST_F(WebPageEndTest, TheDefaultEngineIsTheBrowser) {
  ::setenv("VESK_BROWSER", (app.rootPath() + "/no-such-browser").c_str(), 1);
  WebEngine::setFactory({});
  const auto page = show("https://pages.example/captcha");
  ::unsetenv("VESK_BROWSER");
  EXPECT_EQ(page->webview()->contentView()->engine().engineName(), "chromium");
  ASSERT_TRUE(VeskTesting::pumpUntil([&] { return !owner->events.empty(); }));
  EXPECT_EQ(owner->events, std::vector<std::string>{"failed 2"});
  EXPECT_EQ(logs.containing("scripts/install-deps.sh").size(), 1u);
  EXPECT_EQ(ScriptedWebEngine::latest(), nullptr);
}

// The captcha step over a page that dies after its load, or with no browser at all: the step
// ends with nothing, the page goes and the player sees the failure toast.
class CaptchaPageEndTest : public VeskTesting::ChinaAccountTest {
 protected:
  void SetUp() override {
    WebEngine::setFactory(ScriptedWebEngine::factory());
    ScriptedWebEngine::resetScripts();
    ChinaAccountTest::SetUp();
    VeskAPI::setGameRootController(root);
  }
  void TearDown() override {
    root->dismiss(false);
    MainQueue::shared().drain();
    WebEngine::setFactory(ScriptedWebEngine::factory());
    ScriptedWebEngine::resetScripts();
    ChinaAccountTest::TearDown();
  }
  void createCaptcha() {
    VeskAPI::VeskHUD::showLoading();
    VeskAPI::CHCaptchaFlow::shared()->createCaptcha(
        "someone", "/v3/login",
        [this](std::optional<std::string> id, std::optional<std::string> result) {
          ++finishes;
          captchaId = std::move(id);
          captchaResult = std::move(result);
        },
        [this] { ++cancels; });
  }
  void expectEndedWithTheToast() {
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(captchaId.has_value());
    EXPECT_FALSE(captchaResult.has_value());
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_FALSE(spinnerShown());
    ASSERT_FALSE(toasts().empty());
    EXPECT_EQ(toasts().back(), "加载失败,请重试");
  }

  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  int finishes = 0;
  int cancels = 0;
  std::optional<std::string> captchaId, captchaResult;
};

// Both in one China start-up: the page dies after its load, then a page with no browser.
TEST_F(CaptchaPageEndTest, APageThatDiesAfterItsLoadOrHasNoBrowserEndsTheStepWithTheToast) {
  emulator.setCaptchaRequired(true);
  ScriptedWebEngine::script(emulator.passportUrl() + "/captcha*", ScriptedPage{});
  createCaptcha();
  const auto page = VeskTesting::presentedWebPage(*root);
  ASSERT_TRUE(page);
  VeskTesting::settlePage(*page);
  ASSERT_EQ(finishes, 0);
  VeskTesting::engineOf(*page)->terminateContentProcess();
  MainQueue::shared().drain();
  expectEndedWithTheToast();

  finishes = 0;
  ::setenv("VESK_BROWSER", (app->rootPath() + "/no-such-browser").c_str(), 1);
  WebEngine::setFactory(ChromiumWebEngine::factory());
  createCaptcha();
  ASSERT_TRUE(runUntil([&] { return finishes + cancels > 0; }));
  ::unsetenv("VESK_BROWSER");
  MainQueue::shared().drain();
  expectEndedWithTheToast();
  EXPECT_EQ(logs->containing("scripts/install-deps.sh").size(), 1u);
}

}  // namespace
