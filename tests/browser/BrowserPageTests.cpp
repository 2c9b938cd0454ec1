// The SDK's web page in the real browser engine against the emulator's pages: the captcha page
// completes a guarded login through the bridge; frames and pages of another origin are not heard;
// the callback script hands hostile texts to the page unchanged. Skipped, with a message, where no
// browser is installed.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/CHAccountService.h"
#include "China/CHCaptchaFlow.h"
#include "China/GlobalPassportConfig.h"
#include "China/VeskViewController.h"
#include "Common/UI/WebView.h"
#include "VeskAPI/StringExtensions.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/WebViewController.h"
#include "VeskEmulator/Emulator.h"
#include "facade/ChinaAccountTestSupport.h"
#include "facade/LogLines.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/webkit/ChromiumWebEngine.h"
#include "platform/webkit/WKWebsiteDataStore.h"
#include "support/TestApp.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::ChromiumWebEngine;
using VeskPlatform::MainQueue;

namespace {

// Real time for the browser: its start, a page load and a script run. The bound only ends a wait
// that failed; it lies above the engine's own start bound, since a sanitizer build on a busy
// machine can take most of that to start the browser.
constexpr std::chrono::seconds kBrowserTime{45};

#define SKIP_WITHOUT_BROWSER()                                \
  if (!ChromiumWebEngine::isAvailable())                      \
  GTEST_SKIP()                                                \
      << "no browser at " << ChromiumWebEngine::browserPath() \
      << ": the real-browser tests need chromium-headless-shell (scripts/install-deps.sh)"

bool pump(const std::function<bool()>& done) {
  return MainQueue::shared().runUntil(done, kBrowserTime);
}

// Writes down what the page reports: "success", "failed <code>", "message <JSON>", "close".
class RecordingWebDelegate : public WebControllerDelegate {
 public:
  std::vector<std::string> events;
  void success() override { events.push_back("success"); }
  void failed(const VeskPlatform::WKError& error) override {
    events.push_back("failed " + std::to_string(error.code));
  }
  void didReceiveWKScriptMessage(const json& dict) override {
    events.push_back("message " + dict.dump());
  }
  void close() override { events.push_back("close"); }
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& event : events) n += event.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

// Runs `script` in the page and returns its value (null on an error, which fails the test).
json evaluate(WebViewController& page, const std::string& script) {
  std::optional<json> value;
  page.webview()->contentView()->evaluateJavaScript(
      script, [&](const json& result, const std::optional<VeskPlatform::WKError>& error) {
        EXPECT_FALSE(error) << script << ": " << (error ? error->text() : "");
        value = error ? json() : result;
      });
  EXPECT_TRUE(pump([&] { return value.has_value(); })) << "no answer to " << script;
  return value.value_or(json());
}

class BrowserPageTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BROWSER();
    VeskPlatform::WebEngine::setFactory(ChromiumWebEngine::factory());
    emulator.start();
    other.start();
  }
  void TearDown() override {
    pages.clear();
    MainQueue::shared().drain();
    VeskPlatform::WebEngine::setFactory({});
    other.stop();
    emulator.stop();
  }

  // A page for `url` shown over the game, once its first load has ended.
  std::shared_ptr<WebViewController> open(const std::string& url) {
    auto page = std::make_shared<WebViewController>(url, false, false, true, 100, 100);
    page->delegate = recorder;
    root->present(page, false);
    pages.push_back(page);
    const auto ends = [&] { return recorder->count("success") + recorder->count("failed"); };
    const auto before = ends();
    EXPECT_TRUE(pump([&] { return ends() > before; })) << "no load outcome: " << url;
    return page;
  }
  // The reports the emulator's poster pages sent, "bridge=<0|1>&host=<host>" each.
  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    for (const auto& seen : emulator.requests("/pages/report"))
      out.push_back("bridge=" + seen.params.value("bridge", "") +
                    " host=" + seen.params.value("host", ""));
    return out;
  }
  static std::string hostOf(const VeskEmulator::Emulator& server) {
    return server.baseUrl().substr(7, server.baseUrl().size() - 8);  // "http://" ... "/"
  }
  std::string posterAt(const VeskEmulator::Emulator& server) const {
    return server.baseUrl() + "pages/poster?report=" + emulator.baseUrl() + "pages/report";
  }

  VeskTesting::LogLines logs;
  VeskEmulator::Emulator emulator;
  VeskEmulator::Emulator other;  // the second origin: same host, another port
  std::shared_ptr<VeskPlatform::UIViewController> root =
      std::make_shared<VeskPlatform::UIViewController>();
  std::shared_ptr<RecordingWebDelegate> recorder = std::make_shared<RecordingWebDelegate>();
  std::vector<std::shared_ptr<WebViewController>> pages;
};

TEST_F(BrowserPageTest, FramesAndPagesOfAnotherOriginAreNotHeardWhileThePageItselfIs) {
  // An iframe of the page's own origin and one of another origin post to both names.
  const std::string ownFrame = posterAt(emulator);
  const std::string foreignFrame = posterAt(other);
  open(emulator.baseUrl() + "pages/frames?src=" + urlEncode(ownFrame));
  ASSERT_EQ(recorder->events, std::vector<std::string>{"success"});
  ASSERT_TRUE(pump([&] { return reports().size() == 1; })) << "the own-origin frame never ran";
  root->dismiss(false);
  open(emulator.baseUrl() + "pages/frames?src=" + urlEncode(foreignFrame));
  ASSERT_TRUE(pump([&] { return reports().size() == 2; })) << "the foreign frame never ran";

  // The page's main frame goes on to a page of the other origin, which posts too.
  const auto page = pages.back();
  evaluate(*page, "location.href = '" + posterAt(other) + "'; 1");
  ASSERT_TRUE(pump([&] { return reports().size() == 3; })) << "the foreign page never ran";
  MainQueue::shared().runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(recorder->count("message"), 0u);
  EXPECT_EQ(recorder->count("close"), 0u);
  const auto seen = reports();
  EXPECT_EQ(seen[2], "bridge=1 host=" + hostOf(other));  // the foreign page did post
  EXPECT_GE(logs.containing("Refused a message from web content").size(), 2u);

  // Back on its own origin, the same poster is heard: the bridge itself works.
  evaluate(*page, "location.href = '" + posterAt(emulator) + "'; 1");
  ASSERT_TRUE(pump([&] { return recorder->count("close") == 1; }));
  ASSERT_EQ(recorder->count("message"), 1u);
  // The navigation's own "success" may come before, between or after the page's two posts: the
  // browser reports the load's end apart from the scripts that run on it.
  std::vector<std::string> posts;
  for (const auto& event : recorder->events)
    if (event.rfind("message ", 0) == 0 || event == "close") posts.push_back(event);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_NE(posts[0].find("captcha_result"), std::string::npos) << posts[0];
  EXPECT_EQ(posts[1], "close");
  for (const auto& report : reports()) std::cout << "poster: " << report << "\n";
}

TEST_F(BrowserPageTest, TheCallbackHandsHostileTextsToThePageUnchanged) {
  const auto page = open(emulator.baseUrl() + "pages/user-center");
  ASSERT_EQ(recorder->events, std::vector<std::string>{"success"});
  EXPECT_EQ(evaluate(*page, "navigator.userAgent.endsWith(' dazer-adi-zoz/2.6.18')"), true);

  const json response = {
      {"quote", "it's"},
      {"double", "say \"hi\""},
      {"backslash", "C:\\dir\\ and \\' and \\\\"},
      {"lines", "one\ntwo\r\nthree\rfour"},
      {"separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c"},
      {"controls", std::string("nul\0 bell\x07 esc\x1b del\x7f tab\t", 25)},
      {"breakout", "');window.pwned=1;('"},
      {"markup", "</script><script>window.pwned=2</script>"},
      {"slash", "a/b"},
      {"unicode", "验证 \xF0\x9F\x99\x82"},
  };
  page->jsCallBack(WebCmd::createCaptcha, response);
  ASSERT_TRUE(pump([&] { return !logs.containing("JavaScript evaluation result").empty(); }));

  const json received = evaluate(*page, "JSON.stringify(window.received)");
  ASSERT_TRUE(received.is_string());
  const json texts = json::parse(received.get<std::string>());
  ASSERT_EQ(texts.size(), 1u);
  const json message = json::parse(texts[0].get<std::string>());
  EXPECT_EQ(message, (json{{"cmd", "captcha_result"}, {"response", response}}));
  EXPECT_EQ(evaluate(*page, "typeof window.pwned"), "undefined");
}

TEST_F(BrowserPageTest, TheEmulatorsPagesCloseThroughTheBridge) {
  // The user centre closes itself with the "close" command as soon as it has loaded.
  open(emulator.baseUrl() + "pages/user-center?autoclose=1");
  ASSERT_TRUE(pump([&] { return recorder->count("close") == 1; }));
  root->dismiss(false);

  // The other pages close when the player taps their button: a "closeEvent" message from the
  // agreement pages, the "close" command from the account-deletion page.
  for (const std::string path :
       {"pages/service-agreement", "pages/privacy-policy", "passport/deletion/u-1"}) {
    const auto page = open(emulator.baseUrl() + path);
    const auto closes = recorder->count("close");
    evaluate(*page, "document.getElementById('closeBtn').click(); 1");
    EXPECT_TRUE(pump([&] { return recorder->count("close") == closes + 1; })) << path;
    root->dismiss(false);
  }
  EXPECT_EQ(recorder->count("success"), 4u);
  EXPECT_EQ(recorder->count("message"), 0u);
}

TEST_F(BrowserPageTest, ANewWindowOpensInThePageOnlyForAWebPageAndClosingClearsTheCookies) {
  const auto page = open(emulator.baseUrl() + "pages/user-center");
  evaluate(*page, "document.cookie = 'session=demo; max-age=3600'; 1");
  const std::string next = emulator.baseUrl() + "pages/privacy-policy";
  evaluate(*page, "window.open('javascript:window.opened=1'); window.open('" + next + "'); 1");
  ASSERT_TRUE(pump([&] { return recorder->count("success") == 2; }));
  const auto url = page->webview()->contentView()->URL();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), next);
  EXPECT_EQ(evaluate(*page, "typeof window.opened"), "undefined");

  // The close button clears the cookies of the SDK's store.
  auto store = VeskPlatform::WKWebsiteDataStore::defaultDataStore();
  const auto cookieSites = [&] {
    std::optional<std::size_t> count;
    store->fetchDataRecords(
        {VeskPlatform::WKWebsiteDataStore::kCookies},
        [&](std::vector<VeskPlatform::WKWebsiteDataRecord> records) { count = records.size(); });
    pump([&] { return count.has_value(); });
    return count.value_or(99);
  };
  ASSERT_EQ(cookieSites(), 1u);
  page->webview()->closeBtn()->sendActions(VeskPlatform::UIControlEvent::touchUpInside);
  EXPECT_EQ(recorder->events.back(), "close");
  EXPECT_TRUE(pump([&] { return cookieSites() == 0; }));
}

// The China flavour started against the emulator, with the real browser.
class BrowserCaptchaTest : public VeskTesting::ChinaAccountTest {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BROWSER();
    ChinaAccountTest::SetUp();  // its test app chooses the scripted engine: the browser after it
    VeskPlatform::WebEngine::setFactory(ChromiumWebEngine::factory());
    setGameRootController(root);
  }
  void TearDown() override {
    if (!ChromiumWebEngine::isAvailable()) return;
    root->dismiss(false);
    MainQueue::shared().drain();
    VeskPlatform::WebEngine::setFactory({});
    ChinaAccountTest::TearDown();
  }
  std::shared_ptr<VeskPlatform::UIViewController> root =
      std::make_shared<VeskPlatform::UIViewController>();
};

TEST_F(BrowserCaptchaTest, TheEmulatorsCaptchaPageCompletesAGuardedLoginThroughTheBridge) {
  const std::string phone = "13800138077";
  auto account = phoneAccount(phone);
  account.passwordDigest = VeskEmulator::passwordDigest("vesk-2026");
  emulator.addAccount(account);
  emulator.setCaptchaRequired(true);

  std::optional<std::string> captchaId, result;
  int ends = 0;
  VeskHUD::showLoading();
  CHCaptchaFlow::shared()->createCaptcha(
      phone, "/v3/login",
      [&](std::optional<std::string> id, std::optional<std::string> answer) {
        ++ends;
        captchaId = std::move(id);
        result = std::move(answer);
      },
      [&] { ++ends; });
  ASSERT_TRUE(MainQueue::shared().runUntil([&] { return ends > 0; }, kBrowserTime));
  ASSERT_TRUE(captchaId && result) << "the captcha check ended without a result";
  EXPECT_EQ(result->rfind("pass-", 0), 0u) << *result;  // the emulator's answer, via the page
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_FALSE(emulator.requests("/passport/captcha/answer").empty());

  bool loggedIn = false;
  CHAccountService::shared().accountLogin(phone, "vesk-2026", *captchaId, result,
                                          [&](const PassportResponse&) { loggedIn = true; });
  ASSERT_TRUE(runUntil([&] { return loggedIn; })) << ::testing::PrintToString(toasts());
  const auto logins = emulator.requests("/passport/v3/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].params.value("captchaResult", ""), *result);
  EXPECT_EQ(user()->passportID(), phone);
  expectNotLogged({*result});
}

// The captcha page with the real browser: a page address the server answers with an error status
// fails the check at once; a page that loads and never answers ends it at the time-out (just
// before it nothing happens). Either way the page goes, the toast shows and the check ends once.
TEST_F(BrowserCaptchaTest, AnErrorStatusOrAPageThatNeverAnswersEndsTheCheckWithTheToast) {
  emulator.setCaptchaRequired(true);
  VeskEmulator::Fault missing;
  missing.status = 404;
  emulator.injectFault("/passport/captcha", missing);  // the page's one load
  const std::vector<std::pair<std::string, bool>> cases = {
      {GlobalPassportConfig::captchaH5Url(), false},
      {emulator.baseUrl() + "pages/privacy-policy", true},  // loads, never answers
  };
  for (const auto& c : cases) {
    Result<std::optional<json>> reply;
    reply.value = std::optional<json>(json{{"code", 1}, {"config", {{"captcha_h5_url", c.first}}}});
    GlobalPassportConfig::update(reply, [](bool) {});
    ASSERT_EQ(GlobalPassportConfig::captchaH5Url(), c.first);
    int finishes = 0, cancels = 0;
    std::optional<std::string> captchaId;
    const auto toastsBefore = toasts().size();
    VeskHUD::showLoading();
    CHCaptchaFlow::shared()->createCaptcha(
        "someone", "/v3/login",
        [&](std::optional<std::string> id, std::optional<std::string>) {
          ++finishes;
          captchaId = std::move(id);
        },
        [&] { ++cancels; });
    if (c.second) {
      ASSERT_TRUE(MainQueue::shared().runUntil(
          [&] { return logged("Man-machine verification webview load success"); }, kBrowserTime))
          << c.first;
      VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), CHCaptchaFlow::kPageTimeout - std::chrono::milliseconds(1));
      MainQueue::shared().drain();
      EXPECT_EQ(finishes + cancels, 0) << c.first;
      EXPECT_NE(root->presentedViewController(), nullptr);
      VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return finishes + cancels > 0; }, kBrowserTime))
        << c.first;
    MainQueue::shared().drain();
    EXPECT_EQ(finishes, 1) << c.first;
    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(captchaId.has_value());
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_FALSE(spinnerShown());
    ASSERT_EQ(toasts().size(), toastsBefore + 1) << c.first;
    EXPECT_EQ(toasts().back(), "加载失败,请重试");
  }
  EXPECT_EQ(logs->containing("Man-machine verification view load failed").size(), 1u);
  EXPECT_EQ(logs->containing("Man-machine verification timed out").size(), 1u);
}

}  // namespace
