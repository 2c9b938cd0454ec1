#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "platform/foundation/MainQueue.h"
#include "platform/webkit/WebEngine.h"

namespace VeskPlatform {

// What loading an address does in the scripted engine.
struct VESKPLATFORM_EXPORT ScriptedPage {
  enum class Outcome {
    finish,           // the page loads
    failProvisional,  // no page: `error` before any content (no connection, unknown host...)
    fail,             // the page starts to arrive, then `error`
    hang,             // the load stays open until the test calls finishLoading() or failLoading()
    noContent         // a reply without a document (HTTP 204, a download): nothing commits
  };
  Outcome outcome = Outcome::finish;
  WKError error{WKError::kURLErrorDomain, WKError::kCannotConnectToHost,
                "Could not connect to the server."};
  std::string title;
  // The HTTP status of the document's reply. One that WebEngine::documentStatusError refuses
  // fails the load before anything commits (after any redirect, which has its own page).
  int statusCode = 200;
  // Progress values reported between the start (0.1) and the finish (1.0), in order.
  std::vector<double> progress;
  // A server redirect: the policy is asked again for this address, whose script then applies.
  std::optional<std::string> redirectTo;
  // Sites the page sets cookies for when it finishes (kept in the view's website data store).
  std::vector<std::string> cookies;
  // A server-trust challenge before the load, with the standard evaluation's verdict. Answers:
  // useCredential with the trust (only for a passing trust) or performDefaultHandling with a
  // passing trust go on; anything else fails the load (certificate refused / cancelled).
  std::optional<bool> serverTrustPasses;
  // Messages the page posts from its main frame once it has finished: (handler name, body).
  std::vector<std::pair<std::string, nlohmann::json>> messagesOnLoad;
  // Addresses the page asks new windows for once it has finished, after its messages.
  std::vector<std::string> windowsOnLoad;
};

// The engine of unit tests: pages do what the test scripted for their address, process-wide;
// the test plays the page (messages from any frame and origin, links, new windows) and reads back
// what the SDK did (scripts evaluated, policy answers). Its User-Agent is kUserAgent followed by a
// space and the configuration's application name. Every report reaches the web view on the main
// queue, one task per step, as from a real engine. Main thread only.
class VESKPLATFORM_EXPORT ScriptedWebEngine : public WebEngine {
 public:
  static constexpr const char* kUserAgent = "Mozilla/5.0 (X11; Linux x86_64) ScriptedWeb/1.0";
  using ScriptAnswer = std::pair<nlohmann::json, std::optional<WKError>>;

  // What loading `address` does: an exact address, or a prefix when it ends with "*" (the longest
  // matching prefix wins). Addresses nobody scripted fail before any content, as an unknown host
  // does (setDefaultPage changes that).
  static void script(const std::string& address, ScriptedPage page);
  static void setDefaultPage(ScriptedPage page);
  static void resetScripts();
  // The engines of the web views alive now, oldest first; the newest one.
  static std::vector<std::shared_ptr<ScriptedWebEngine>> liveEngines();
  static std::shared_ptr<ScriptedWebEngine> latest();
  // A factory for WebEngine::setFactory: what tests choose instead of the browser.
  static Factory factory();

  explicit ScriptedWebEngine(const WKWebViewConfiguration& configuration);
  ~ScriptedWebEngine() override;

  std::string engineName() const override { return "scripted"; }
  void attach(WebEngineClient* client) override;
  void load(const URLRequest& request) override;
  void reload() override;
  void goBack() override;
  void goForward() override;
  void stopLoading() override;
  void evaluateJavaScript(const std::string& script, EvaluationHandler handler) override;
  std::optional<URL> url() const override { return url_; }
  std::string title() const override { return title_; }
  bool isLoading() const override { return loading_.has_value(); }
  double estimatedProgress() const override { return progress_; }
  bool canGoBack() const override;
  bool canGoForward() const override;
  void close() override;

  // The page's side.
  std::string userAgent() const { return userAgent_; }
  // The main frame of the current page (its address and origin).
  WKFrameInfo mainFrame() const;
  // A subframe showing `address`, with that address's origin.
  static WKFrameInfo subframe(const std::string& address);
  // Posts under `name` from the main frame, or from `frame`. Names nobody registered reach nobody.
  void postMessage(const std::string& name, const nlohmann::json& body);
  void postMessage(const std::string& name, const nlohmann::json& body, const WKFrameInfo& frame);
  // The page navigates its main frame (a link it follows).
  void followLink(const std::string& address);
  // The page asks for a new window (window.open or a link with a blank target).
  void openWindow(const std::string& address, WKWindowFeatures features = {});
  // Ends a load scripted to hang.
  void finishLoading();
  void failLoading(const WKError& error, bool provisional = true);
  // The process showing the page ends: a load in progress fails, else the page shown is gone.
  void terminateContentProcess();

  // What the SDK did.
  const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
  // How scripts are answered (default: null, no error).
  void answerScripts(std::function<ScriptAnswer(const std::string& script)> answer);
  // Every navigation the policy was asked about, with its answer.
  const std::vector<std::pair<WKNavigationAction, WKNavigationActionPolicy>>& policyDecisions()
      const {
    return decisions_;
  }
  // The answers to server-trust challenges.
  const std::vector<URLSessionAuthChallengeDisposition>& challengeAnswers() const {
    return challengeAnswers_;
  }
  // The addresses of the back/forward list and the current index in it.
  const std::vector<std::string>& history() const { return history_; }
  int historyIndex() const { return historyIndex_; }
  bool isClosed() const { return closed_; }

 private:
  struct Load {
    WKNavigation navigation;
    std::string address;
    WKNavigationType type = WKNavigationType::other;
    int historyTarget = -1;  // for back/forward: the entry it goes to
    bool started = false;
    bool committed = false;
    ScriptedPage page;
    MainQueue::TimerId deadline = 0;  // the navigation's bound, while it runs
  };

  void navigate(const std::string& address, WKNavigationType type, int historyTarget);
  void askPolicy(std::shared_ptr<Load> load);
  void start(std::shared_ptr<Load> load);
  void proceed(std::shared_ptr<Load> load);
  void commit(std::shared_ptr<Load> load);
  void finish(std::shared_ptr<Load> load);
  void fail(std::shared_ptr<Load> load, const WKError& error, bool provisional);
  void setProgress(double value);
  bool current(const std::shared_ptr<Load>& load) const;
  // The load is no longer in progress: its bound is dropped.
  void settle(const std::shared_ptr<Load>& load);
  // Runs `step` on the main queue while this engine lives and is open.
  void post(std::function<void(ScriptedWebEngine&)> step);

  WebEngineClient* client_ = nullptr;
  std::string userAgent_;
  std::shared_ptr<WKWebsiteDataStore> store_;
  std::optional<URL> url_;
  std::string title_;
  double progress_ = 0;
  std::optional<std::shared_ptr<Load>> loading_;
  std::vector<std::string> history_;
  int historyIndex_ = -1;
  std::vector<std::string> scripts_;
  std::function<ScriptAnswer(const std::string&)> answer_;
  std::vector<std::pair<WKNavigationAction, WKNavigationActionPolicy>> decisions_;
  std::vector<URLSessionAuthChallengeDisposition> challengeAnswers_;
  std::uint64_t nextNavigation_ = 1;
  bool closed_ = false;
};

}  // namespace VeskPlatform
