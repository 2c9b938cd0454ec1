// The web view over the scripted engine: what the SDK's pages rely on (delegate order, policy,
// progress, history, messages with their frame, script answers, new windows, challenges, cookies).
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/foundation/MainQueue.h"
#include "platform/webkit/ScriptedWebEngine.h"
#include "platform/webkit/WKWebsiteDataStoreTesting.h"
#include "support/ChildProcess.h"
#include "support/TestApp.h"
#include "webkit/WebViewRecorder.h"

using namespace VeskPlatform;
using VeskTesting::MessageRecorder;
using VeskTesting::WebViewRecorder;

namespace {

// Each test gets its own view, wired to a recorder that lists delegate calls as strings and a
// handler that keeps messages. The tests drive the page side through the engine and the app side
// through the view, then compare the recorded lists.
class ScriptedWebViewTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    // The factory has to be in place before the view is made, because that is when the view gets
    // its engine. Scripts are static and outlive a test, so those of an earlier test are dropped
    // here.
    WebEngine::setFactory(ScriptedWebEngine::factory());
    ScriptedWebEngine::resetScripts();
    // Here every address nobody scripted loads an empty page.
    ScriptedWebEngine::setDefaultPage(ScriptedPage{});
    // Only these two message names are registered, so a message posted under another name has no
    // handler to reach.
    view = VeskTesting::makeWebView(recorder, handler, {"closeEvent", "vesk"});
    // The engine belongs to the view made just above, so this has to follow it. A failed assertion
    // in SetUp makes GoogleTest skip the test body, so the tests can use the engine without
    // checking it.
    engine = ScriptedWebEngine::latest();
    ASSERT_NE(engine, nullptr);
  }
  // The view and engine queue their work on the main queue, so a test sees no callback until it
  // drains. That lets it check the state both before and after.
  void run() { MainQueue::shared().drain(); }
  // By the time this returns, the page has finished or failed, unless its outcome is hang.
  void load(const std::string& address) {
    view->load(URLRequest::withString(address));
    run();
  }

  // The view holds its navigation delegate weakly, so this member is what keeps the recorder alive
  // during a test.
  std::shared_ptr<WebViewRecorder> recorder = std::make_shared<WebViewRecorder>();
  std::shared_ptr<MessageRecorder> handler = std::make_shared<MessageRecorder>();
  std::shared_ptr<WKWebView> view;
  std::shared_ptr<ScriptedWebEngine> engine;
};

TEST_F(ScriptedWebViewTest, ALoadAsksThePolicyStartsReportsProgressAndFinishesOnTheMainQueue) {
  ScriptedPage page;
  page.title = "Captcha";
  page.progress = {0.5, 0.8};
  // The trailing star lets the script answer for the address with its query, captcha?id=1.
  ScriptedWebEngine::script("https://a.example/captcha*", page);
  std::vector<double> progress;
  view->observeEstimatedProgress([&](double value) { progress.push_back(value); });

  view->load(URLRequest::withString("https://a.example/captcha?id=1"));
  EXPECT_TRUE(recorder->events.empty()) << "nothing is reported before the main queue runs";
  // Calling load only queues the navigation; even the loading flag waits for the queue.
  EXPECT_FALSE(view->isLoading());
  run();

  EXPECT_EQ(
      recorder->events,
      (std::vector<std::string>{"policy main https://a.example/captcha?id=1", "start", "finish"}));
  // The page scripts only 0.5 and 0.8. The 0.1 before them and the 1.0 after them come from the
  // load's own start and finish.
  EXPECT_EQ(progress, (std::vector<double>{0.1, 0.5, 0.8, 1.0}));
  EXPECT_EQ(view->title(), "Captcha");
  EXPECT_EQ(view->URL()->absoluteString(), "https://a.example/captcha?id=1");
  EXPECT_FALSE(view->isLoading());
  EXPECT_DOUBLE_EQ(view->estimatedProgress(), 1.0);
  EXPECT_EQ(engine->userAgent(), std::string(ScriptedWebEngine::kUserAgent) + " dazer-test/1.0");
}

TEST_F(ScriptedWebViewTest, FailuresReachTheMatchingDelegateCallAndKeepThePreviousPage) {
  // urlAfter tells whether the page had committed. A provisional failure leaves the address of the
  // page before it, while a later failure leaves the address of the page that broke.
  struct Case {
    ScriptedPage::Outcome outcome;
    std::string event;
    std::string urlAfter;
  };
  // Both cases carry the same code, -1004, so only the delegate call and the address left behind
  // tell them apart.
  const std::vector<Case> cases = {
      {ScriptedPage::Outcome::failProvisional, "failProvisional -1004", "https://a.example/"},
      {ScriptedPage::Outcome::fail, "fail -1004", "https://a.example/broken"},
  };
  // Each round first loads a page that works, so the address checked at the end cannot be left
  // over from the round before. The recorder is cleared after that load, which keeps its events
  // out of the comparison.
  for (const auto& c : cases) {
    load("https://a.example/");
    ScriptedPage page;
    page.outcome = c.outcome;
    // Scripting an address again replaces its page, so the second round meets its own outcome here
    // and not that of the first.
    ScriptedWebEngine::script("https://a.example/broken", page);
    recorder->events.clear();
    recorder->errors.clear();
    load("https://a.example/broken");
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"policy main https://a.example/broken", "start", c.event}));
    // An ASSERT and not an EXPECT, because the lines below index the first error.
    ASSERT_EQ(recorder->errors.size(), 1u);
    EXPECT_EQ(recorder->errors[0].domain, WKError::kURLErrorDomain);
    EXPECT_FALSE(recorder->errors[0].localizedDescription.empty());
    EXPECT_EQ(view->URL()->absoluteString(), c.urlAfter);
    EXPECT_FALSE(view->isLoading());
  }
}

// A document whose reply is not 2xx (a 304 shows the cached copy) is no page: its load fails
// before anything commits, with the status in the error, and the previous page stays.
TEST_F(ScriptedWebViewTest, ADocumentReplyOutside2xxFailsTheLoadBeforeItCommits) {
  // The flag says whether the load finishes. The pairs 199/200 and 299/300 sit on both sides of
  // each limit, and 304 is the one status outside 2xx that still shows a page.
  const std::vector<std::pair<int, bool>> cases = {{199, false}, {200, true}, {204, true},
                                                   {299, true},  {300, false}, {304, true},
                                                   {404, false}, {500, false}};
  for (const auto& c : cases) {
    const std::string address = "https://a.example/status" + std::to_string(c.first);
    load("https://a.example/");
    ScriptedPage page;
    page.statusCode = c.first;
    // The title marks the reply, so a refused document that still changed the view's title would
    // be noticed.
    page.title = "reply";
    ScriptedWebEngine::script(address, page);
    recorder->events.clear();
    recorder->errors.clear();
    // The commit count is not cleared between rounds, and the load of the first page adds to it,
    // so the check compares with the value just before the load under test.
    const int commitsBefore = recorder->commits;
    load(address);
    if (c.second) {
      EXPECT_EQ(recorder->events.back(), "finish") << c.first;
      EXPECT_EQ(view->URL()->absoluteString(), address) << c.first;
      continue;
    }
    // For 404 the list is the policy question, the start and then failProvisional -1011, with 404
    // somewhere in the error's text.
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"policy main " + address, "start", "failProvisional -1011"}))
        << c.first;
    ASSERT_EQ(recorder->errors.size(), 1u) << c.first;
    EXPECT_EQ(recorder->errors[0].domain, WKError::kURLErrorDomain);
    EXPECT_NE(recorder->errors[0].localizedDescription.find(std::to_string(c.first)),
              std::string::npos)
        << recorder->errors[0].localizedDescription;
    EXPECT_EQ(recorder->commits, commitsBefore) << c.first;
    EXPECT_EQ(view->URL()->absoluteString(), "https://a.example/") << c.first;
    EXPECT_NE(view->title(), "reply") << c.first;
    EXPECT_FALSE(view->isLoading());
  }
}

TEST_F(ScriptedWebViewTest, ACancelledNavigationLoadsNothingAndARedirectIsAskedAgain) {
  load("https://a.example/");
  recorder->events.clear();
  // This policy stays in force for the rest of the test, so it also decides on both redirects
  // below.
  recorder->policy = [](const WKNavigationAction& action) {
    return action.request.url->host() == "evil.example" ? WKNavigationActionPolicy::cancel
                                                        : WKNavigationActionPolicy::allow;
  };
  load("https://evil.example/");
  // There is no start and no failure here: a navigation refused at the first question ends without
  // a further delegate call.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"policy main https://evil.example/"}));
  EXPECT_EQ(view->URL()->absoluteString(), "https://a.example/");

  // A server redirect to a refused address ends the navigation that was under way.
  ScriptedPage redirect;
  redirect.redirectTo = "https://evil.example/landing";
  ScriptedWebEngine::script("https://a.example/go", redirect);
  recorder->events.clear();
  load("https://a.example/go");
  // The policy is asked once for each address, but start is reported once. As the navigation had
  // already started, the refusal now has to end it with a failure, code 102.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"policy main https://a.example/go", "start",
                                                        "policy main https://evil.example/landing",
                                                        "failProvisional 102"}));
  EXPECT_EQ(view->URL()->absoluteString(), "https://a.example/");

  // An allowed redirect lands on its target.
  redirect.redirectTo = "https://a.example/landing";
  ScriptedWebEngine::script("https://a.example/go", redirect);
  recorder->events.clear();
  load("https://a.example/go");
  EXPECT_EQ(recorder->events.back(), "finish");
  EXPECT_EQ(view->URL()->absoluteString(), "https://a.example/landing");
}

TEST_F(ScriptedWebViewTest, BackForwardAndReloadWalkTheHistoryAndAskThePolicy) {
  EXPECT_FALSE(view->canGoBack());
  load("https://a.example/1");
  load("https://a.example/2");
  load("https://a.example/3");
  EXPECT_TRUE(view->canGoBack());
  EXPECT_FALSE(view->canGoForward());

  view->goBack();
  run();
  EXPECT_EQ(view->URL()->absoluteString(), "https://a.example/2");
  EXPECT_TRUE(view->canGoForward());
  view->goBack();
  run();
  EXPECT_EQ(view->URL()->absoluteString(), "https://a.example/1");
  EXPECT_FALSE(view->canGoBack());
  // This call asks no policy either. Four back and forward calls are made in this test, and the
  // list of types at the end holds three backForward entries.
  view->goBack();  // nothing before the first page
  run();
  view->goForward();
  run();
  EXPECT_EQ(view->URL()->absoluteString(), "https://a.example/2");
  view->reload();
  run();
  EXPECT_EQ(view->URL()->absoluteString(), "https://a.example/2");
  EXPECT_TRUE(view->canGoForward()) << "a reload keeps the forward list";

  // A new load drops the forward list.
  load("https://a.example/4");
  EXPECT_FALSE(view->canGoForward());
  // The view stood on the second of three entries when page 4 loaded, so page 3 was dropped and
  // page 4 took its place.
  EXPECT_EQ(engine->history(),
            (std::vector<std::string>{"https://a.example/1", "https://a.example/2",
                                      "https://a.example/4"}));

  std::vector<WKNavigationType> types;
  // Each decision pairs the action with a further value; only the action's navigation type is
  // compared here.
  for (const auto& decision : engine->policyDecisions())
    types.push_back(decision.first.navigationType);
  // Eight decisions in call order: three loads, two steps back, one step forward, the reload and
  // the last load.
  EXPECT_EQ(types,
            (std::vector<WKNavigationType>{
                WKNavigationType::other, WKNavigationType::other, WKNavigationType::other,
                WKNavigationType::backForward, WKNavigationType::backForward,
                WKNavigationType::backForward, WKNavigationType::reload, WKNavigationType::other}));
}

TEST_F(ScriptedWebViewTest, MessagesReachTheHandlerOfTheirNameWithBodyFrameAndOrigin) {
  load("https://a.example:8443/page");
  // This body is a string that happens to hold JSON text, and it arrives as that string, unparsed.
  // The next message sends a real object, which arrives as an object.
  engine->postMessage("vesk", "{\"cmd\":\"close\"}");
  engine->postMessage("vesk", nlohmann::json{{"n", 1}},
                      ScriptedWebEngine::subframe("http://b.example/frame"));
  engine->postMessage("other", "dropped");
  engine->postMessage("closeEvent", nullptr);
  run();

  // Four messages were posted. The one named "other" has no handler, and the null body of
  // closeEvent does not stop its delivery.
  ASSERT_EQ(handler->messages.size(), 3u);
  const auto& first = handler->messages[0];
  EXPECT_EQ(first.name, "vesk");
  EXPECT_EQ(first.body, "{\"cmd\":\"close\"}");
  // A message posted without a frame counts as sent by the main frame, with the address and origin
  // of the page now shown.
  EXPECT_TRUE(first.frameInfo.isMainFrame);
  EXPECT_EQ(first.frameInfo.securityOrigin, (WKSecurityOrigin{"https", "a.example", 8443}));
  EXPECT_EQ(first.frameInfo.request.url->absoluteString(), "https://a.example:8443/page");
  const auto& second = handler->messages[1];
  EXPECT_FALSE(second.frameInfo.isMainFrame);
  // An address without an explicit port gives an origin with port 0, not the default port of its
  // scheme.
  EXPECT_EQ(second.frameInfo.securityOrigin, (WKSecurityOrigin{"http", "b.example", 0}));
  EXPECT_EQ(second.body, (nlohmann::json{{"n", 1}}));
  EXPECT_EQ(handler->messages[2].name, "closeEvent");

  // A removed handler hears nothing more.
  view->configuration()->userContentController->removeScriptMessageHandler("vesk");
  engine->postMessage("vesk", "late");
  run();
  EXPECT_EQ(handler->messages.size(), 3u);
}

TEST_F(ScriptedWebViewTest, ScriptsAreRecordedAndAnsweredOnTheMainQueue) {
  load("https://a.example/");
  // One function answers for every script the page is asked to run: a result with no error for
  // 1+1, and a null result with an error for the rest.
  engine->answerScripts([](const std::string& script) -> ScriptedWebEngine::ScriptAnswer {
    if (script == "1+1") return {2, std::nullopt};
    return {nullptr,
            WKError{WKError::kWebKitErrorDomain, WKError::kJavaScriptExceptionOccurred, "boom"}};
  });
  std::vector<std::string> answers;
  auto record = [&](const nlohmann::json& result, const std::optional<WKError>& error) {
    answers.push_back(error ? "error " + std::to_string(error->code) : result.dump());
  };
  view->evaluateJavaScript("1+1", record);
  view->evaluateJavaScript("throw 1", record);
  view->evaluateJavaScript("noCompletion()");
  // The answers are known to the engine at once, yet the completions still wait for the main
  // queue.
  EXPECT_TRUE(answers.empty());
  run();
  EXPECT_EQ(answers, (std::vector<std::string>{"2", "error 4"}));
  // A script evaluated without a completion is recorded like the others, though it adds nothing to
  // the answers.
  EXPECT_EQ(engine->evaluatedScripts(),
            (std::vector<std::string>{"1+1", "throw 1", "noCompletion()"}));
}

TEST_F(ScriptedWebViewTest, ANewWindowRequestAsksTheUIDelegateAndOnlyTheViewItReturnsLoads) {
  load("https://a.example/");
  engine->openWindow("https://b.example/popup");
  run();
  EXPECT_EQ(recorder->events.back(), "newWindow https://b.example/popup");
  // A request for a new window is recognised by its missing target frame.
  EXPECT_FALSE(recorder->actions.back().targetFrame.has_value());
  EXPECT_EQ(view->URL()->absoluteString(), "https://a.example/") << "nothing opened";

  // The view the delegate returns loads the request: here the same view.
  recorder->newWindowView = view;
  engine->openWindow("https://b.example/popup");
  run();
  EXPECT_EQ(view->URL()->absoluteString(), "https://b.example/popup");
  // With the view still set, the popup asked for below would load in it, and newWindow would not
  // be the last event.
  recorder->newWindowView = nullptr;

  // A scripted page asks for its windows once it has finished.
  ScriptedPage opener;
  opener.windowsOnLoad = {"https://c.example/ad"};
  ScriptedWebEngine::script("https://a.example/opener", opener);
  load("https://a.example/opener");
  EXPECT_EQ(recorder->events.back(), "newWindow https://c.example/ad");
}

TEST_F(ScriptedWebViewTest, ServerTrustChallengesGoOnOnlyForATrustThatPassesEvaluation) {
  using D = URLSessionAuthChallengeDisposition;
  // passes is what the trust's own evaluation returns, answer and withCredential are what the
  // delegate replies, and end is the last event expected.
  struct Case {
    bool passes;
    D answer;
    bool withCredential;
    std::string end;
  };
  // A credential for a trust that fails evaluation still ends in -1202, so the delegate cannot
  // wave it through. Default handling follows the evaluation, and cancelling ends even a good
  // trust with -999.
  const std::vector<Case> cases = {
      {true, D::useCredential, true, "finish"},
      {false, D::useCredential, true, "failProvisional -1202"},
      {true, D::cancelAuthenticationChallenge, false, "failProvisional -999"},
      {true, D::performDefaultHandling, false, "finish"},
      {false, D::performDefaultHandling, false, "failProvisional -1202"},
  };
  for (const auto& c : cases) {
    ScriptedPage page;
    page.serverTrustPasses = c.passes;
    ScriptedWebEngine::script("https://secure.example/", page);
    // Set again in every round, because it reads the current case through a reference. The load
    // below drains the queue, so the challenge is answered while that case is still in scope.
    recorder->challenge = [&](const URLAuthenticationChallenge& challenge,
                              WKNavigationDelegate::ChallengeHandler& done) {
      ASSERT_TRUE(challenge.protectionSpace.serverTrust);
      EXPECT_EQ(challenge.protectionSpace.host, "secure.example");
      EXPECT_EQ(challenge.protectionSpace.serverTrust->evaluate(), c.passes);
      // The credential is built from the trust in the challenge itself; the cases without one pass
      // an empty optional.
      done(c.answer, c.withCredential ? std::optional<URLCredential>(URLCredential::forTrust(
                                            challenge.protectionSpace.serverTrust))
                                      : std::nullopt);
    };
    recorder->events.clear();
    load("https://secure.example/");
    EXPECT_EQ(recorder->events.back(), c.end) << c.passes << static_cast<int>(c.answer);
    EXPECT_EQ(recorder->count("challenge secure.example"), 1u);
  }
}

TEST_F(ScriptedWebViewTest, AViewThatGoesMidLoadHearsNothingAndDelegatesAreHeldWeakly) {
  ScriptedPage slow;
  // A hanging page reports its start and then waits until the test calls finishLoading.
  slow.outcome = ScriptedPage::Outcome::hang;
  ScriptedWebEngine::script("https://a.example/slow", slow);
  load("https://a.example/slow");
  EXPECT_TRUE(view->isLoading());
  EXPECT_EQ(recorder->events.back(), "start");

  // A delegate that has gone is not called, and not kept.
  std::weak_ptr<WebViewRecorder> weakRecorder = recorder;
  // The fixture's pointer was the only strong one, so the weak pointer expires at once. The load
  // must still end without anyone to report to.
  recorder.reset();
  EXPECT_TRUE(weakRecorder.expired());
  engine->finishLoading();
  run();
  EXPECT_FALSE(view->isLoading());

  auto second = std::make_shared<WebViewRecorder>();
  view->navigationDelegate = second;
  load("https://a.example/slow");
  // The fixture still holds the engine after the view has gone, which is what allows the late
  // calls below to be made at all.
  view.reset();  // the page is closed mid-load
  EXPECT_TRUE(engine->isClosed());
  engine->finishLoading();
  engine->postMessage("vesk", "after close");
  run();
  EXPECT_EQ(second->events,
            (std::vector<std::string>{"policy main https://a.example/slow", "start"}));
  EXPECT_TRUE(handler->messages.empty());
  // The fixture's pointer keeps the engine object alive, but once closed it no longer counts as
  // the latest.
  EXPECT_EQ(ScriptedWebEngine::latest(), nullptr);
}

TEST_F(ScriptedWebViewTest, TheSDKStoreKeepsAndClearsTheCookiesPagesSet) {
  ScriptedPage page;
  // The page sets a cookie for each of these domains, so the store should list two records.
  page.cookies = {"a.example", "b.example"};
  ScriptedWebEngine::script("https://a.example/", page);
  load("https://a.example/");
  auto store = view->configuration()->websiteDataStore;
  EXPECT_EQ(store, WKWebsiteDataStore::defaultDataStore());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(store->folder().rfind(app.rootPath(), 0), 0u) << "the store lives under the app's root";

  std::vector<WKWebsiteDataRecord> records;
  store->fetchDataRecords(
      {WKWebsiteDataStore::kCookies},
      [&](std::vector<WKWebsiteDataRecord> found) { records = std::move(found); });
  run();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].displayName, "a.example");
  bool removed = false;
  // Only the first record is handed over, so a.example goes and b.example has to stay.
  store->removeData({WKWebsiteDataStore::kCookies}, {records[0]}, [&] { removed = true; });
  run();
  EXPECT_TRUE(removed);
  EXPECT_EQ(WKWebsiteDataStoreTesting::reportedCookieDomains(*store),
            (std::set<std::string>{"b.example"}));
}

}  // namespace

namespace {

// A game whose web view outlives main() (held by a static made before the engine's first use) ends
// its process cleanly: the view's engine goes after the function-local statics made while the
// game ran, and the scripted engine's bookkeeping is still there for it. The game's process is a
// second process of this test program running ChildProcessEndsWithALiveView below, which writes
// what the engine reported after main() to the file kExitReportVariable names.
constexpr const char* kExitReportVariable = "VESK_TEST_SCRIPTED_EXIT_REPORT";

struct ViewKeptPastExit {
  std::shared_ptr<WKWebView> view;
  std::string report;
  ~ViewKeptPastExit() {
    // The view is set only in the child process. In other runs of this program the destructor
    // stops here and writes nothing.
    if (!view) return;
    // The view goes first, so the count below shows whether its engine left the bookkeeping.
    // Scripting one more page then uses that static state once more, this late in the exit.
    view.reset();
    const auto left = ScriptedWebEngine::liveEngines().size();
    ScriptedPage page;
    ScriptedWebEngine::script("https://after.example/", page);
    // The tests have already reported by now, so a failed expectation would go unnoticed. The file
    // carries the result to the parent process.
    if (FILE* file = std::fopen(report.c_str(), "w")) {
      std::fprintf(file, "live engines %zu\n", left);
      std::fclose(file);
    }
  }
};
ViewKeptPastExit keptPastExit;  // made before main(), so it goes after every later static

TEST(ScriptedWebEngineExit, AProcessThatExitsWithALiveViewEndsCleanly) {
  VeskTesting::TestApp app;
  const std::string report = app.folder() + "/exit.report";
  const auto child = VeskTesting::startOwnTest(
      "ScriptedWebEngineExit.ChildProcessEndsWithALiveView", kExitReportVariable, report);
  ASSERT_TRUE(child && child->started());
  // The bound turns a child that hangs while exiting into a failed test, not a test run that never
  // ends.
  const auto status = child->wait(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "the game's process did not end";
  // A crash during static destruction would end the child by a signal, which WIFEXITED tells apart
  // from an ordinary exit.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  std::ifstream in(report);
  std::string line;
  std::getline(in, line);
  // If the child never wrote its report, the line stays empty and this check fails too.
  EXPECT_EQ(line, "live engines 0");
}

TEST(ScriptedWebEngineExit, ChildProcessEndsWithALiveView) {
  const char* report = std::getenv(kExitReportVariable);
  // In an ordinary run the variable is not set and the test is skipped; only the parent test's
  // child gets past this line.
  if (!report) GTEST_SKIP() << "runs as the game's process of AProcessThatExitsWithALiveView";
  VeskTesting::TestApp app;
  ScriptedWebEngine::setDefaultPage(ScriptedPage{});
  auto recorder = std::make_shared<WebViewRecorder>();
  auto handler = std::make_shared<MessageRecorder>();
  // The path lies in the folder of the parent's app, not in that of the app made here, which goes
  // when this test returns.
  keptPastExit.report = report;
  keptPastExit.view = VeskTesting::makeWebView(recorder, handler, {"vesk"});
  keptPastExit.view->load(URLRequest::withString("https://a.example/"));
  MainQueue::shared().drain();
  ASSERT_EQ(recorder->events.back(), "finish");
  // One live engine at this point gives the later count its meaning: the report's 0 shows that the
  // engine went during exit.
  ASSERT_EQ(ScriptedWebEngine::liveEngines().size(), 1u);
}

}  // namespace
