#pragma once

// A web view's delegates and a message handler that write down what they hear, for the web view
// tests of both engines.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "platform/webkit/WKWebView.h"

namespace VeskTesting {

// Runs the main queue until `done` holds or `timeout` of real time has passed; returns done().
// For the real engine, whose browser answers in real time. The bound only ends a wait that failed:
// it lies above the engine's own start bound, since a sanitizer build on a busy machine can take
// most of that to start the browser.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(45)) {
  return VeskPlatform::MainQueue::shared().runUntil(done, timeout);
}

class WebViewRecorder : public VeskPlatform::WKNavigationDelegate,
                        public VeskPlatform::WKUIDelegate {
 public:
  // Lines such as "policy main http://a/", "start", "finish", "fail -1004", "failProvisional
  // -1004", "newWindow http://b/", "terminated" (the page's process ended after its load).
  std::vector<std::string> events;
  std::vector<VeskPlatform::WKNavigationAction> actions;
  std::vector<VeskPlatform::WKError> errors;
  // The answer to each policy question (allow unless set).
  std::function<VeskPlatform::WKNavigationActionPolicy(const VeskPlatform::WKNavigationAction&)>
      policy;
  // The answer to a challenge (the standard one unless set).
  std::function<void(const VeskPlatform::URLAuthenticationChallenge&, ChallengeHandler&)> challenge;
  // The view a request for a new window gets (none unless set).
  std::shared_ptr<VeskPlatform::WKWebView> newWindowView;

  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& event : events) n += event.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  bool settled() const { return count("finish") + count("fail") > settledMark; }
  // Marks the events so far as seen: settled() then waits for the next load's end.
  void mark() { settledMark = count("finish") + count("fail"); }
  std::size_t settledMark = 0;
  int commits = 0;

  void decidePolicyFor(VeskPlatform::WKWebView&, const VeskPlatform::WKNavigationAction& action,
                       DecisionHandler decisionHandler) override {
    const auto address = action.request.url ? action.request.url->absoluteString() : "";
    events.push_back(std::string("policy ") + (action.isMainFrame() ? "main " : "sub ") + address);
    actions.push_back(action);
    decisionHandler(policy ? policy(action) : VeskPlatform::WKNavigationActionPolicy::allow);
  }
  void didStartProvisionalNavigation(VeskPlatform::WKWebView&,
                                     const VeskPlatform::WKNavigation&) override {
    events.push_back("start");
  }
  void didCommit(VeskPlatform::WKWebView&, const VeskPlatform::WKNavigation&) override {
    ++commits;
  }
  void didFinish(VeskPlatform::WKWebView&, const VeskPlatform::WKNavigation&) override {
    events.push_back("finish");
  }
  void webViewWebContentProcessDidTerminate(VeskPlatform::WKWebView&) override {
    events.push_back("terminated");
  }
  void didFail(VeskPlatform::WKWebView&, const VeskPlatform::WKNavigation&,
               const VeskPlatform::WKError& error) override {
    events.push_back("fail " + std::to_string(error.code));
    errors.push_back(error);
  }
  void didFailProvisionalNavigation(VeskPlatform::WKWebView&, const VeskPlatform::WKNavigation&,
                                    const VeskPlatform::WKError& error) override {
    events.push_back("failProvisional " + std::to_string(error.code));
    errors.push_back(error);
  }
  void didReceive(VeskPlatform::WKWebView& webView,
                  const VeskPlatform::URLAuthenticationChallenge& c,
                  ChallengeHandler completionHandler) override {
    events.push_back("challenge " + c.protectionSpace.host);
    if (challenge) return challenge(c, completionHandler);
    WKNavigationDelegate::didReceive(webView, c, std::move(completionHandler));
  }
  std::shared_ptr<VeskPlatform::WKWebView> createWebViewWith(
      VeskPlatform::WKWebView&, const std::shared_ptr<VeskPlatform::WKWebViewConfiguration>&,
      const VeskPlatform::WKNavigationAction& action,
      const VeskPlatform::WKWindowFeatures&) override {
    const auto address = action.request.url ? action.request.url->absoluteString() : "";
    events.push_back(std::string("newWindow ") + (action.targetFrame ? "framed " : "") + address);
    actions.push_back(action);
    return newWindowView;
  }
};

class MessageRecorder : public VeskPlatform::WKScriptMessageHandler {
 public:
  std::vector<VeskPlatform::WKScriptMessage> messages;
  void userContentController(VeskPlatform::WKUserContentController&,
                             const VeskPlatform::WKScriptMessage& message) override {
    messages.push_back(message);
  }
};

// A web view with `recorder` as both delegates and `handler` under each of `names`.
inline std::shared_ptr<VeskPlatform::WKWebView> makeWebView(
    const std::shared_ptr<WebViewRecorder>& recorder,
    const std::shared_ptr<MessageRecorder>& handler, const std::vector<std::string>& names,
    const std::string& applicationName = "dazer-test/1.0") {
  auto configuration = std::make_shared<VeskPlatform::WKWebViewConfiguration>();
  configuration->applicationNameForUserAgent = applicationName;
  for (const auto& name : names) configuration->userContentController->add(handler, name);
  auto view = std::make_shared<VeskPlatform::WKWebView>(VeskPlatform::CGRect{0, 0, 320, 480},
                                                        configuration);
  view->navigationDelegate = recorder;
  view->uiDelegate = recorder;
  return view;
}

}  // namespace VeskTesting
