// The SDK's web page over the scripted web engine: the bridge's routing and its refusal of other
// frames and origins, the page's size, loading HUD, navigation bar, progress bar and buttons, new
// windows and other schemes, closing and cookies, unusable addresses, the callback script, logs
// and teardown.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Common/UI/JSBridgeHandler.h"
#include "Common/UI/JavaScriptText.h"
#include "Common/UI/WebView.h"
#include "VeskAPI/WebViewController.h"
#include "facade/LogLines.h"
#include "platform/foundation/MainQueue.h"
#include "platform/uikit/ProgressHUD.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "platform/webkit/ScriptedWebEngine.h"
#include "platform/webkit/WKWebsiteDataStoreTesting.h"
#include "screens/WebPageSupport.h"
#include "support/TestApp.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::MainQueue;
using VeskPlatform::ScriptedPage;
using VeskPlatform::ScriptedWebEngine;
using VeskPlatform::UIControlEvent;
using VeskPlatform::WKWebsiteDataStore;

namespace {

using Strings = std::vector<std::string>;

// The query carries a marker token, so a log line that wrote the address in full would be caught
// by the tests that search for "tok-SECRET".
const std::string kPage = "https://pages.example/user?token=tok-SECRET";

// Writes down what the page reports: "success", "failed <code>", "message <JSON>", "close".
class RecordingWebDelegate : public WebControllerDelegate {
 public:
  // Kept in order of arrival; tests compare the whole list, so an extra, missing or reordered
  // report fails them too.
  Strings events;
  void success() override { events.push_back("success"); }
  void failed(const VeskPlatform::WKError& error) override {
    events.push_back("failed " + std::to_string(error.code));
  }
  // dump() writes no spaces and sorts the keys, so expected texts must have that same compact
  // form.
  void didReceiveWKScriptMessage(const json& dict) override {
    events.push_back("message " + dict.dump());
  }
  void close() override { events.push_back("close"); }
};

// Each test gets its own root, recorder and log capture, while the engine's scripts, the HUD and
// the cookie store are shared statics that outlive a test.
class WebPageTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    // Must come before open() builds a page: engineOf() casts the page's engine to the scripted
    // one and gives null for another kind.
    VeskPlatform::WebEngine::setFactory(ScriptedWebEngine::factory());
    ScriptedWebEngine::resetScripts();
    ScriptedWebEngine::setDefaultPage({});  // here every address loads an empty page
    VeskPlatform::ProgressHUDTesting::reset();
  }

  // A page for `url` presented over the root, its first load run to its end (unless held).
  std::shared_ptr<WebViewController> open(const std::string& url, bool navigationBar = false,
                                          bool toast = false, int width = 100, int height = 100) {
    auto page = std::make_shared<WebViewController>(url, navigationBar, toast, true, width, height);
    // Set before the presentation, so that the outcome of the very first load is recorded as well.
    page->delegate = recorder;
    root->present(page, false);
    // A load that is not held ends within this drain, so callers can read its outcome at once; a
    // held one leaves the recorder empty.
    run();
    return page;
  }
  static void run() { MainQueue::shared().drain(); }
  static bool spinnerShown() {
    return VeskPlatform::ProgressHUD::shared().state().content ==
           VeskPlatform::ProgressHUD::Content::spinner;
  }
  // The bar object exists even when the page shows none; being a direct child of the web view is
  // what makes it present.
  static bool hasBar(WebViewController& page) {
    const auto& bar = page.webview()->navigationBar();
    return bar->superview() == page.webview().get();
  }
  // Sends the event straight to the button, so a test needs no layout and no lookup by name before
  // it taps.
  static void tap(const std::shared_ptr<VeskPlatform::UIButton>& button) {
    button->sendActions(UIControlEvent::touchUpInside);
    run();
  }
  // The domains that hold cookies in the default store, as a set: two cookies of one domain count
  // once.
  static std::set<std::string> cookies() {
    return VeskPlatform::WKWebsiteDataStoreTesting::reportedCookieDomains(
        *WKWebsiteDataStore::defaultDataStore());
  }
  // Searches the lines captured up to this moment, so call it after the action that might leak the
  // text.
  void expectNotLogged(const std::string& text) const {
    for (const auto& line : logs.all()) EXPECT_EQ(line.find(text), std::string::npos) << line;
  }

  // Declared first, so the capture is built before the root and the recorder and destroyed after
  // them.
  VeskTesting::LogLines logs;
  std::shared_ptr<VeskPlatform::UIViewController> root =
      std::make_shared<VeskPlatform::UIViewController>();
  // Every page from open() reports here, so the events of two pages would mix; a test that needs
  // them apart gives each page its own recorder.
  std::shared_ptr<RecordingWebDelegate> recorder = std::make_shared<RecordingWebDelegate>();
};

// Posts all bodies through one loaded page and compares, after each, the single event or the
// silence it must cause.
TEST_F(WebPageTest, TheBridgeClosesOnCloseAndHandsEveryOtherMessageObjectOnAsItCame) {
  const auto page = open(kPage);
  ASSERT_EQ(recorder->events, Strings{"success"});
  const auto engine = VeskTesting::engineOf(*page);

  // The result has to reach the delegate whole, yet must not turn up in the log; the checks after
  // the loop look for it there.
  const json captcha = {{"cmd", "captcha_result"},
                        {"args", {{"captcha_id", "c-1"}, {"captcha_result", "RESULT-SECRET"}}}};
  // "closeEvent" closes whatever its body is. "vesk" takes only a text that parses to a JSON
  // object: "close" as its command closes, even with arguments, and any other object goes on
  // unchanged, including one whose command is absent or a number. The same close command sent as a
  // ready object instead of a text is refused, and an unknown name is ignored.
  const struct {
    const char* name;
    json body;
    std::string heard;   // what the delegate hears, "" for nothing
    std::string logged;  // a log line it leaves, "" for none to check
  } cases[] = {
      {"closeEvent", "", "close", "Received close event from web content"},
      {"closeEvent", json::object(), "close", ""},
      {"closeEvent", 5, "close", ""},
      {"vesk", R"({"cmd":"close"})", "close", "Received plexo close event from web content"},
      {"vesk", R"({"cmd":"close","args":{"x":1}})", "close", ""},
      {"vesk", captcha.dump(), "message " + captcha.dump(), ""},
      {"vesk", R"({"args":{}})", R"(message {"args":{}})", ""},
      {"vesk", R"({"cmd":7})", R"(message {"cmd":7})", ""},
      {"vesk", json{{"cmd", "close"}}, "",
       "Error processing message: The message body is not a text."},
      {"vesk", "[1,2]", "",
       "Error processing message: The message body is not the text of a JSON object."},
      {"vesk", "cmd=close", "",
       "Error processing message: The message body is not the text of a JSON object."},
      {"vesk", std::string("{\"cmd\":\"x\xff\"}"), "",
       "Error processing message: The message body is not valid UTF-8."},
      {"other", "", "", ""},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that an empty list means this body reached nobody.
    recorder->events.clear();
    engine->postMessage(c.name, c.body);
    run();
    EXPECT_EQ(recorder->events, c.heard.empty() ? Strings{} : Strings{c.heard})
        << c.name << " " << c.body.dump();
    if (!c.logged.empty()) {
      EXPECT_FALSE(logs.containing(c.logged).empty()) << c.logged;
    }
  }
  // Nine cases use "vesk"; the five whose text parses to an object leave this line, the four
  // refused ones do not.
  EXPECT_EQ(logs.containing("Received plexo events from web content").size(), 5u);
  EXPECT_FALSE(logs.containing("captcha_result").empty());  // the command's name only
  expectNotLogged("RESULT-SECRET");
  expectNotLogged("tok-SECRET");
}

// A message counts only if it comes from the main frame and that frame's scheme, host and port all
// match the address the page was opened with.
TEST_F(WebPageTest, OnlyTheMainFrameOfThePagesOwnOriginIsHeard) {
  const auto page = open("https://pages.example/captcha?id=1");
  const auto engine = VeskTesting::engineOf(*page);
  const std::string close = R"({"cmd":"close"})";
  // Drops the success of the first load, so the later count covers the followed links alone.
  recorder->events.clear();

  // Frames of the page, whatever their origin, and pages of other origins.
  for (const std::string frame :
       {"https://pages.example/inner", "https://evil.example/frame", "about:blank"}) {
    // The first of these frames shares the page's origin and is still refused: being a subframe is
    // enough.
    engine->postMessage("vesk", close, ScriptedWebEngine::subframe(frame));
    engine->postMessage("closeEvent", "", ScriptedWebEngine::subframe(frame));
  }
  // Each address differs from the page's origin in one part: another host, another scheme, another
  // port, a subdomain.
  for (const std::string other : {"https://evil.example/a", "http://pages.example/a",
                                  "https://pages.example:8443/a", "https://sub.pages.example/"}) {
    engine->followLink(other);
    // The new page has to be loaded before the posts, or they would still come from the previous
    // origin.
    run();
    engine->postMessage("vesk", close);
    engine->postMessage("closeEvent", "");
    run();
  }
  run();
  // One success for each of the four followed links, and no "close" among them.
  EXPECT_EQ(recorder->events, Strings(4, "success"));
  // Three frames and four foreign pages post two messages each: 6 + 8 = 14 refusals.
  EXPECT_EQ(logs.containing("Refused a message from web content").size(), 14u);
  EXPECT_FALSE(logs.containing("https://evil.example").empty());

  // Back on a page of its own origin the page is heard again.
  engine->followLink("https://pages.example/other");
  run();
  engine->postMessage("closeEvent", "");
  run();
  EXPECT_EQ(recorder->events.back(), "close");
}

TEST_F(WebPageTest, TheWebViewIsSizedInPercentOfThePageAndCentred) {
  // A percentage holds from 1 to 100. A zero in either place replaces both by the defaults 70 and
  // 90, so 0 x 50 gives 70 x 90. Otherwise only the value out of range is replaced: 150 x 50 gives
  // 70 x 50, and 50 x 101 gives 50 x 90.
  const struct {
    int width, height;
    double expectedWidth, expectedHeight;
  } cases[] = {{0, 50, 70, 90},      {50, 0, 70, 90},  {150, 50, 70, 50}, {-5, 120, 70, 90},
               {100, 100, 100, 100}, {1, 100, 1, 100}, {50, 101, 50, 90}};
  for (const auto& c : cases) {
    WebViewController page(kPage, false, false, true, c.width, c.height);
    EXPECT_EQ(page.size().width, c.expectedWidth) << c.width << " x " << c.height;
    EXPECT_EQ(page.size().height, c.expectedHeight) << c.width << " x " << c.height;
  }

  const auto page = open(kPage, false, false, 50, 80);
  page->view()->setFrame({0, 0, 800, 400});
  page->view()->layoutIfNeeded();
  const auto frame = page->webview()->frame();
  // 50 % of 800 is 400 and 80 % of 400 is 320; centring leaves (800 - 400) / 2 = 200 at the left
  // and (400 - 320) / 2 = 40 at the top.
  EXPECT_EQ(frame.width, 400);
  EXPECT_EQ(frame.height, 320);
  EXPECT_EQ(frame.x, 200);
  EXPECT_EQ(frame.y, 40);
  EXPECT_EQ(page->webview()->contentView()->frame().height, 320);  // no bar above the page
}

TEST_F(WebPageTest, WithTheHudThePageShowsOnlyTheSpinnerUntilItsLoadFinishes) {
  // The hold must precede open(), whose drain would otherwise run the load to its end before the
  // spinner could be seen.
  VeskTesting::holdPagesAt("https://pages.example/");
  const auto page = open(kPage, false, true);
  EXPECT_TRUE(spinnerShown());
  EXPECT_TRUE(page->webview()->hidden);
  EXPECT_TRUE(recorder->events.empty());

  VeskTesting::finishLoad(*page);
  EXPECT_FALSE(spinnerShown());
  EXPECT_FALSE(page->webview()->hidden);
  EXPECT_EQ(recorder->events, Strings{"success"});

  // Every later load is covered again, until it ends.
  VeskTesting::engineOf(*page)->followLink("https://pages.example/next");
  run();
  // The hold matches by the start of the address, so this second load hangs too and its spinner
  // can be observed.
  EXPECT_TRUE(spinnerShown());
  VeskTesting::failLoad(*page);
  EXPECT_FALSE(spinnerShown());
  EXPECT_EQ(recorder->events.back(), "failed -1009");
}

TEST_F(WebPageTest, AFailedFirstLoadClearsCookiesAndShowsTheBarOnceWhileAHiddenPageStaysHidden) {
  // Put in before the load, so that the empty store after the failure shows that the failure
  // cleared it.
  WKWebsiteDataStore::defaultDataStore()->addCookie("pages.example");
  VeskTesting::holdPagesAt("https://pages.example/");
  const auto page = open(kPage, false, true);
  EXPECT_FALSE(hasBar(*page));
  ASSERT_EQ(page->webview()->subviews().size(), 1u);  // the page alone

  VeskTesting::failLoad(*page);
  EXPECT_EQ(recorder->events, Strings{"failed -1009"});
  EXPECT_TRUE(cookies().empty());
  EXPECT_FALSE(spinnerShown());
  // The failure takes the spinner away but does not uncover the web view, unlike a load that
  // succeeds.
  EXPECT_TRUE(page->webview()->hidden);
  ASSERT_TRUE(hasBar(*page));
  const auto& bar = page->webview()->navigationBar();
  EXPECT_EQ(bar->subviews().size(), 5u);  // close, reload, back, forward, progress

  // The bar lies over the page's top edge.
  page->webview()->hidden = false;
  page->view()->setFrame({0, 0, 800, 400});
  page->view()->layoutIfNeeded();
  EXPECT_EQ(bar->frame().y, 0);
  EXPECT_EQ(bar->frame().height, 36);
  EXPECT_EQ(bar->frame().width, 800);
  // A bar added after a failure covers the page's top 36 points instead of pushing the page down,
  // as a bar asked for at the start does.
  EXPECT_EQ(page->webview()->contentView()->frame().y, 0);
  EXPECT_EQ(page->webview()->closeBtn()->frame().width, 35);
  // The button ends 44 points before the bar's right edge: 800 - 44 = 756, so with its width of 35
  // it starts at 721.
  EXPECT_EQ(page->webview()->closeBtn()->frame().maxX(), 800 - 44);

  // A second failure adds nothing more.
  VeskTesting::engineOf(*page)->followLink("https://pages.example/again");
  run();
  VeskTesting::failLoad(*page);
  EXPECT_EQ(recorder->events.size(), 2u);
  // Still just the page and one bar, although two loads have failed.
  EXPECT_EQ(page->webview()->subviews().size(), 2u);
  EXPECT_EQ(bar->subviews().size(), 5u);
}

TEST_F(WebPageTest, TheBarShowsProgressOnlyForANewAddressAndItsButtonsFollowTheHistory) {
  // Reports progress at 0.4 and 0.7 on its way, so a progress bar that wrongly appeared would have
  // values to show.
  ScriptedPage slow;
  slow.progress = {0.4, 0.7};
  ScriptedWebEngine::script("https://pages.example/*", slow);
  const auto page = open("https://pages.example/one", true);
  auto& web = *page->webview();
  const auto engine = VeskTesting::engineOf(*page);
  ASSERT_TRUE(hasBar(*page));
  page->view()->setFrame({0, 0, 800, 400});
  page->view()->layoutIfNeeded();
  EXPECT_EQ(web.contentView()->frame().y, 36);  // below the bar
  EXPECT_FALSE(web.previousPageButton()->isEnabled());
  EXPECT_FALSE(web.nextPageButton()->isEnabled());
  EXPECT_TRUE(web.progressView()->hidden);

  // A reload of the same address shows no progress.
  tap(web.reloadButton());
  EXPECT_TRUE(web.progressView()->hidden);

  // A link to another address shows it while loading, with the page's progress.
  VeskTesting::holdPagesAt("https://pages.example/two");
  // This hold has to win over the script for the whole site above; it keeps the load open while
  // the progress view is inspected.
  engine->followLink("https://pages.example/two");
  run();
  EXPECT_FALSE(web.progressView()->hidden);
  EXPECT_GT(web.progressView()->progress(), 0.0);
  VeskTesting::finishLoad(*page);
  EXPECT_TRUE(web.progressView()->hidden);
  EXPECT_EQ(web.progressView()->progress(), 1.0);
  EXPECT_TRUE(web.previousPageButton()->isEnabled());
  EXPECT_FALSE(web.nextPageButton()->isEnabled());

  tap(web.previousPageButton());
  EXPECT_EQ(engine->url()->absoluteString(), "https://pages.example/one");
  EXPECT_FALSE(web.previousPageButton()->isEnabled());
  EXPECT_TRUE(web.nextPageButton()->isEnabled());
  tap(web.nextPageButton());
  // The address is already the new one although this load hangs: the hold on it still applies.
  EXPECT_EQ(engine->url()->absoluteString(), "https://pages.example/two");
  tap(web.nextPageButton());  // nowhere to go
  EXPECT_EQ(engine->history().size(), 2u);
  // The four are the first load, the reload, the link that was finished by hand and the step back.
  EXPECT_EQ(recorder->events, Strings(4, "success"));  // the last load is still held
}

TEST_F(WebPageTest, OnlyWebPagesLoadAndANewWindowOpensInThePageOnlyForAWebPage) {
  const auto page = open(kPage);
  const auto engine = VeskTesting::engineOf(*page);
  // The SDK appends its own product token to the engine's user agent instead of replacing it.
  EXPECT_EQ(engine->userAgent(),
            std::string(ScriptedWebEngine::kUserAgent) + " dazer-adi-zoz/2.6.18");

  engine->openWindow("https://other.example/promo");
  run();
  EXPECT_EQ(engine->url()->absoluteString(), "https://other.example/promo");
  EXPECT_EQ(root->presentedViewController(), page);  // nothing else opened

  // Each address is tried both as a new window and as a link, and neither may move the page away
  // from the promo address.
  for (const std::string address :
       {"javascript:alert(1)", "file:///etc/passwd", "itms-apps://app/1", "data:text/html,x"}) {
    engine->openWindow(address);
    engine->followLink(address);
    run();
    EXPECT_EQ(engine->url()->absoluteString(), "https://other.example/promo") << address;
  }
  const auto& decisions = engine->policyDecisions();
  ASSERT_FALSE(decisions.empty());
  // The last decision belongs to the "data:" link, the final navigation tried.
  EXPECT_EQ(decisions.back().second, VeskPlatform::WKNavigationActionPolicy::cancel);
  // One success for the first page and one for the promo page; a cancelled navigation reports
  // neither success nor failure.
  EXPECT_EQ(recorder->events, Strings(2, "success"));
}

TEST_F(WebPageTest, ACertificateIsTakenOnlyWhenTheStandardEvaluationAcceptsIt) {
  ScriptedPage trusted;
  trusted.serverTrustPasses = true;
  ScriptedWebEngine::script("https://good.example/*", trusted);
  ScriptedPage untrusted;
  untrusted.serverTrustPasses = false;
  ScriptedWebEngine::script("https://bad.example/*", untrusted);

  const auto page = open("https://good.example/");
  VeskTesting::engineOf(*page)->followLink("https://bad.example/");
  run();
  using Disposition = VeskPlatform::URLSessionAuthChallengeDisposition;
  // In the order of the loads: the good host's certificate is used, the bad host's challenge is
  // cancelled.
  EXPECT_EQ(VeskTesting::engineOf(*page)->challengeAnswers(),
            (std::vector<Disposition>{Disposition::useCredential,
                                      Disposition::cancelAuthenticationChallenge}));
  // Cancelling the challenge ends the load as a cancelled one, so the game sees -999 and not a
  // certificate error.
  EXPECT_EQ(recorder->events, (Strings{"success", "failed -999"}));
}

// Three ways to close give the delegate the same event; they differ in the cookies, which only the
// button removes.
TEST_F(WebPageTest, TheCloseButtonClearsTheSdksCookiesWhileThePagesOwnCloseDoesNot) {
  const auto page = open(kPage, true);
  auto store = WKWebsiteDataStore::defaultDataStore();
  store->addCookie("pages.example");

  VeskTesting::closePage(*page);
  VeskTesting::postFromPage(*page, "vesk", R"({"cmd":"close"})");
  EXPECT_EQ(recorder->events, (Strings{"success", "close", "close"}));
  // Both closes from the page's side have been heard by now and the cookie is still there.
  EXPECT_EQ(cookies(), std::set<std::string>{"pages.example"});

  tap(page->webview()->closeBtn());
  EXPECT_EQ(recorder->events, (Strings{"success", "close", "close", "close"}));
  EXPECT_TRUE(cookies().empty());
  // The page never dismisses itself: its owner does.
  EXPECT_EQ(root->presentedViewController(), page);
}

TEST_F(WebPageTest, AnUnusableAddressFailsAfterThePresentationAndLeavesAPageThatCanBeClosed) {
  for (const std::string address : {"", "https://pages.example/a b", "file:///tmp/page.html",
                                    "javascript:alert(1)", "/relative/page"}) {
    // Opened with the HUD and without a bar, the setting in which a failed page could be left
    // hidden with no button to close it.
    auto page = std::make_shared<WebViewController>(address, false, true, true, 100, 100);
    // A recorder for each page keeps the count of exactly one event per address meaningful.
    auto heard = std::make_shared<RecordingWebDelegate>();
    page->delegate = heard;
    root->present(page, false);
    EXPECT_TRUE(heard->events.empty()) << address;  // not while being presented
    run();
    ASSERT_EQ(heard->events.size(), 1u) << address;
    // Tests only the start of the text, so any code from -1000 to -1009 passes and the exact one
    // is left open.
    EXPECT_EQ(heard->events[0].rfind("failed -100", 0), 0u) << heard->events[0];
    EXPECT_FALSE(page->webview()->hidden) << address;
    EXPECT_TRUE(hasBar(*page)) << address;
    // No history and no policy decision: the address was turned down before the engine was asked
    // to load it.
    EXPECT_TRUE(VeskTesting::engineOf(*page)->history().empty()) << address;
    EXPECT_TRUE(VeskTesting::engineOf(*page)->policyDecisions().empty()) << address;
    // Frees the root for the next round, which presents another page on it.
    root->dismiss(false);
  }
  EXPECT_EQ(logs.containing("load url error: ").size(), 5u);
}

TEST_F(WebPageTest, TheCallbackScriptCarriesTheJsonAsAStringLiteral) {
  const auto page = open(kPage);
  const auto engine = VeskTesting::engineOf(*page);

  // The createCaptcha command travels under the name "captcha_result", as the first expected
  // script shows.
  page->jsCallBack(WebCmd::createCaptcha, {{"ok", true}});
  page->jsCallBack(WebCmd::close, json::object());
  page->jsCallBack(WebCmd::close, {{"token", "tok-CALLBACK"}, {"quote", "it's \"x\"\\\n"}});
  page->jsCallBack(WebCmd::close, json::array());                   // not a dictionary
  page->jsCallBack(WebCmd::close, {{"bad", std::string("\xff")}});  // not UTF-8
  run();
  // Five calls, three scripts: the array and the text that is not UTF-8 are refused before
  // anything is evaluated.
  ASSERT_EQ(engine->evaluatedScripts().size(), 3u);
  EXPECT_EQ(
      engine->evaluatedScripts()[0],
      R"(window.handlePlexoCallback('{\"cmd\":\"captcha_result\",\"response\":{\"ok\":true}}'))");
  EXPECT_EQ(engine->evaluatedScripts()[1],
            R"(window.handlePlexoCallback('{\"cmd\":\"close\",\"response\":{}}'))");
  // Escaping happens twice, first for JSON and then for the JavaScript literal. A double quote
  // becomes \" and then \\\", a line break becomes \n and then \\n, while the apostrophe, which
  // JSON leaves alone, gets a single backslash. The keys come out sorted, so "quote" stands before
  // "token".
  EXPECT_EQ(
      engine->evaluatedScripts()[2],
      R"(window.handlePlexoCallback('{\"cmd\":\"close\",\"response\":{\"quote\":\"it\'s \\\"x\\\"\\\\\\n\",\"token\":\"tok-CALLBACK\"}}'))");
  EXPECT_EQ(logs.containing("Error evaluating JavaScript: invalid json string.").size(), 2u);
  EXPECT_EQ(logs.containing("JavaScript evaluation result").size(), 3u);
  expectNotLogged("tok-CALLBACK");

  // An evaluation error is logged with its kind only: the page's exception text may quote the
  // callback's JSON.
  engine->answerScripts([](const std::string&) {
    return ScriptedWebEngine::ScriptAnswer{
        nullptr,
        VeskPlatform::WKError{VeskPlatform::WKError::kWebKitErrorDomain,
                              VeskPlatform::WKError::kJavaScriptExceptionOccurred,
                              "SyntaxError: \"{\"token\":\"tok-QUOTED\"}\" is not valid JSON"}};
  });
  // The answer set above quotes this token in its error text, so logging that text in full would
  // give it away.
  page->jsCallBack(WebCmd::close, {{"token", "tok-QUOTED"}});
  run();
  const auto failures = logs.containing("Error evaluating JavaScript");
  ASSERT_EQ(failures.size(), 3u);  // the two refused dictionaries, and this one
  // The error's domain must still be in the line, or the failure could not be told from others.
  EXPECT_NE(failures.back().find("WKErrorDomain"), std::string::npos) << failures.back();
  expectNotLogged("tok-QUOTED");
}

// Works on the text alone, so it needs neither the fixture nor a page.
TEST(JavaScriptText, EveryCharacterThatWouldEndOrChangeTheLiteralIsEscaped) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {"plain 文字", "plain 文字"},
      {"a\\b", "a\\\\b"},
      {"it's", "it\\'s"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"line\nbreak\rreturn", "line\\nbreak\\rreturn"},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", "sep\\u2028par\\u2029"},
      {std::string("nul\0tab\tesc\x1b del\x7f", 17), "nul\\u0000tab\\u0009esc\\u001B del\\u007F"},
      {"</script><!--", "</script><!--"},
      {"\xE2\x80\xA7 \xE2\x80", "\xE2\x80\xA7 \xE2\x80"},  // near misses stay
  };
  for (const auto& c : cases) EXPECT_EQ(javaScriptStringContent(c.text), c.expected) << c.text;
}

TEST_F(WebPageTest, ThePageLogsItsAddressWithoutTheQueryAndItsTeardownUnregistersTheBridge) {
  auto page = open(kPage);
  EXPECT_FALSE(logs.containing("load url: https://pages.example/user").empty());
  expectNotLogged("tok-SECRET");

  // Engine and controller are fetched now, because they are examined after the page is gone.
  const auto engine = VeskTesting::engineOf(*page);
  const auto controller = page->webview()->contentView()->configuration()->userContentController;
  EXPECT_EQ(controller->handlerNames(), (Strings{"closeEvent", "vesk"}));

  // A message already on its way when the page goes reaches nobody.
  engine->postMessage("closeEvent", "");
  // No drain between the post and this line: the message must still be queued when the page goes.
  root->dismiss(false);
  // The root and this test each hold the page, so both must let go before it can be destroyed.
  page.reset();
  run();
  EXPECT_TRUE(controller->handlerNames().empty());
  EXPECT_TRUE(engine->isClosed());
  // Only the first load's success: the queued close was dropped, even though the recorder is still
  // alive to hear it.
  EXPECT_EQ(recorder->events, Strings{"success"});
}

}  // namespace
