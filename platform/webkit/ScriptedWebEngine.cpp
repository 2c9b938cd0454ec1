/*
 * Plays page loads from scripts kept in a process-wide registry, so web view code can run without
 * a browser. A navigation is asked of the policy, started, taken through any trust challenge and
 * redirect, then committed and ended by success or failure, with queued main-queue steps in
 * between. All those stages share one load object, and a stage that finds its load replaced or
 * ended does nothing. A load becomes the engine's current one when the policy allows it, not when
 * it is requested. Closing the engine drops the client and silences whatever is still queued.
 */
#include "platform/webkit/ScriptedWebEngine.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <type_traits>

#include "platform/foundation/MainQueue.h"

namespace VeskPlatform {

namespace {

// What an address nobody scripted does: no such host.
ScriptedPage unscriptedPage() {
  ScriptedPage page;
  page.outcome = ScriptedPage::Outcome::failProvisional;
  page.error = {WKError::kURLErrorDomain, WKError::kCannotFindHost,
                "A server with the specified hostname could not be found."};
  return page;
}

// The mutex guards all fields. The pointers in live own nothing: the constructor adds one and the
// destructor takes it out, so creation order is kept.
struct Registry {
  std::mutex mutex;
  std::map<std::string, ScriptedPage> pages;  // exact addresses, and prefixes ending in "*"
  ScriptedPage defaultPage = unscriptedPage();
  std::vector<ScriptedWebEngine*> live;
};

// Lives for the process, never destroyed: an engine a static holds may go after every
// function-local static has.
Registry& registry() {
  static Registry* const instance = new Registry();
  return *instance;
}

// Returns a copy, so scripting an address again does not change a load that already took its page.
// An exact entry wins over every pattern; with "ab*" and "abc*" scripted, "abcd" matches prefixes
// of length 2 and 3 and gets the second.
ScriptedPage pageFor(const std::string& address) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto exact = r.pages.find(address);
  if (exact != r.pages.end()) return exact->second;
  const ScriptedPage* best = nullptr;
  std::size_t bestLength = 0;
  for (const auto& entry : r.pages) {
    const auto& pattern = entry.first;
    if (pattern.empty() || pattern.back() != '*') continue;
    const auto prefix = pattern.substr(0, pattern.size() - 1);
    // A lone "*" leaves an empty prefix, which matches every address and so hides the default
    // page, but loses to any longer match.
    if (address.compare(0, prefix.size(), prefix) == 0 && (!best || prefix.size() >= bestLength)) {
      best = &entry.second;
      bestLength = prefix.size();
    }
  }
  return best ? *best : r.defaultPage;
}

// Calls `handler` the first time only: a delegate that answers twice does not load twice.
template <typename... Args>
std::function<void(Args...)> once(
    typename std::common_type<std::function<void(Args...)>>::type handler) {
  // Copies of the returned function share this slot, so an answer through one copy uses up the
  // others too.
  auto slot = std::make_shared<std::function<void(Args...)>>(std::move(handler));
  return [slot](Args... args) {
    if (!*slot) return;
    // The handler is taken out and the slot emptied before the call, so an answer given again from
    // inside the handler finds nothing to run.
    auto call = std::move(*slot);
    *slot = nullptr;
    call(args...);
  };
}

}  // namespace

void ScriptedWebEngine::script(const std::string& address, ScriptedPage page) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.pages[address] = std::move(page);
}

void ScriptedWebEngine::setDefaultPage(ScriptedPage page) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.defaultPage = std::move(page);
}

// Only the scripts go: live engines stay registered, and a load in progress keeps the page it
// copied.
void ScriptedWebEngine::resetScripts() {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.pages.clear();
  r.defaultPage = unscriptedPage();
}

std::vector<std::shared_ptr<ScriptedWebEngine>> ScriptedWebEngine::liveEngines() {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<std::shared_ptr<ScriptedWebEngine>> engines;
  for (auto* engine : r.live) {
    if (engine->closed_) continue;
    // The lock gives null for an engine whose last owner is gone but whose destructor has not yet
    // removed it from the list; such an engine is skipped.
    auto shared = std::static_pointer_cast<ScriptedWebEngine>(engine->weak_from_this().lock());
    if (shared) engines.push_back(shared);
  }
  return engines;
}

std::shared_ptr<ScriptedWebEngine> ScriptedWebEngine::latest() {
  auto engines = liveEngines();
  return engines.empty() ? nullptr : engines.back();
}

WebEngine::Factory ScriptedWebEngine::factory() {
  return [](const WKWebViewConfiguration& configuration) -> std::shared_ptr<WebEngine> {
    return std::make_shared<ScriptedWebEngine>(configuration);
  };
}

// The separating space is added only with a name: "App" gives the constant followed by " App", and
// an empty name gives the constant alone.
ScriptedWebEngine::ScriptedWebEngine(const WKWebViewConfiguration& configuration)
    : userAgent_(std::string(kUserAgent) + (configuration.applicationNameForUserAgent.empty()
                                                ? ""
                                                : " " + configuration.applicationNameForUserAgent)),
      store_(configuration.websiteDataStore) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.live.push_back(this);
}

ScriptedWebEngine::~ScriptedWebEngine() {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.live.erase(std::remove(r.live.begin(), r.live.end(), this), r.live.end());
}

void ScriptedWebEngine::attach(WebEngineClient* client) { client_ = client; }

// The load in progress is dropped without a failure report, because the client is already cleared.
// The timer is cancelled here, and steps already queued see closed_ and do nothing.
void ScriptedWebEngine::close() {
  closed_ = true;
  client_ = nullptr;
  if (loading_) settle(*loading_);
  loading_.reset();
}

// Zero means that no timer is pending, so settling a load twice cancels once.
void ScriptedWebEngine::settle(const std::shared_ptr<Load>& load) {
  if (load->deadline != 0) MainQueue::shared().cancel(load->deadline);
  load->deadline = 0;
}

// The queued step holds the engine weakly, so it does not prolong its life. While the step runs,
// self keeps the engine alive even if a client callback drops the last other owner. closed_ is
// read when the step runs, not when it is queued.
void ScriptedWebEngine::post(std::function<void(ScriptedWebEngine&)> step) {
  std::weak_ptr<WebEngine> weak = weak_from_this();
  MainQueue::shared().async([weak, step = std::move(step)] {
    auto self = std::static_pointer_cast<ScriptedWebEngine>(weak.lock());
    if (self && !self->closed_) step(*self);
  });
}

// Compares the load objects themselves, not addresses, so an old load of the same address is still
// recognised as stale.
bool ScriptedWebEngine::current(const std::shared_ptr<Load>& load) const {
  return !closed_ && loading_ && *loading_ == load;
}

// The value is stored before the report, so a client that reads estimatedProgress() in its
// callback gets the new one.
void ScriptedWebEngine::setProgress(double value) {
  progress_ = value;
  if (client_) client_->engineProgressChanged(value);
}

bool ScriptedWebEngine::canGoBack() const { return historyIndex_ > 0; }
// With three entries and index 2, 2 + 1 < 3 is false, so there is nothing ahead; index -1 means
// nothing has committed yet.
bool ScriptedWebEngine::canGoForward() const {
  return historyIndex_ >= 0 && historyIndex_ + 1 < static_cast<int>(history_.size());
}

void ScriptedWebEngine::load(const URLRequest& request) {
  navigate(request.url ? request.url->absoluteString() : "", WKNavigationType::other, -1);
}

// The current index is passed as the target, so the commit overwrites that entry instead of adding
// one.
void ScriptedWebEngine::reload() {
  if (historyIndex_ < 0) return;
  navigate(history_[historyIndex_], WKNavigationType::reload, historyIndex_);
}

// The index moves at commit, not here, so a failed load leaves the list as it was. Two calls made
// at index 2 before either commits both aim at entry 1.
void ScriptedWebEngine::goBack() {
  if (canGoBack())
    navigate(history_[historyIndex_ - 1], WKNavigationType::backForward, historyIndex_ - 1);
}

void ScriptedWebEngine::goForward() {
  if (canGoForward())
    navigate(history_[historyIndex_ + 1], WKNavigationType::backForward, historyIndex_ + 1);
}

// The load to cancel is looked up when the step runs, so a load() made just before is stopped too
// if the policy has allowed it by then.
void ScriptedWebEngine::stopLoading() {
  post([](ScriptedWebEngine& self) {
    if (!self.loading_) return;
    auto load = *self.loading_;
    self.fail(load, {WKError::kURLErrorDomain, WKError::kCancelled, "cancelled"}, !load->committed);
  });
}

// A load already in progress is left alone here; start() cancels it once the policy has allowed
// the new one.
void ScriptedWebEngine::navigate(const std::string& address, WKNavigationType type,
                                 int historyTarget) {
  auto load = std::make_shared<Load>();
  load->navigation.id = nextNavigation_++;
  load->address = address;
  load->type = type;
  load->historyTarget = historyTarget;
  post([load](ScriptedWebEngine& self) { self.askPolicy(load); });
}

void ScriptedWebEngine::askPolicy(std::shared_ptr<Load> load) {
  // A new load is not current yet, so this check concerns redirects only: one whose load has ended
  // meanwhile must not ask the policy.
  if (load->started && !current(load)) return;
  WKNavigationAction action;
  action.request = URLRequest::withString(load->address);
  action.targetFrame = mainFrame();
  action.sourceFrame = mainFrame();
  action.navigationType = load->type;
  std::weak_ptr<WebEngine> weak = weak_from_this();
  // The client may answer at once or much later, so the answer holds the engine weakly and checks
  // again that it is open.
  auto decide =
      once<WKNavigationActionPolicy>([weak, load, action](WKNavigationActionPolicy policy) {
        auto self = std::static_pointer_cast<ScriptedWebEngine>(weak.lock());
        if (!self || self->closed_) return;
        self->decisions_.emplace_back(action, policy);
        // An allowed new load starts right away, while an allowed redirect resumes its running
        // load in a step of its own. Refusing a new load reports no failure and leaves the load in
        // progress running.
        if (policy == WKNavigationActionPolicy::allow) {
          if (!load->started)
            self->start(load);
          else
            self->post([load](ScriptedWebEngine& engine) { engine.proceed(load); });
        } else if (load->started) {
          // A redirect the delegate refused ends the navigation it belongs to.
          self->fail(load,
                     {WKError::kWebKitErrorDomain, WKError::kFrameLoadInterruptedByPolicyChange,
                      "Frame load interrupted"},
                     true);
        }
      });
  if (client_)
    client_->engineDecidePolicy(action, decide);
  else
    decide(WKNavigationActionPolicy::allow);
}

void ScriptedWebEngine::start(std::shared_ptr<Load> load) {
  if (closed_) return;
  // The previous load must fail while it is still the current one, since fail() ignores any other.
  if (loading_) {
    auto previous = *loading_;
    fail(previous, {WKError::kURLErrorDomain, WKError::kCancelled, "cancelled"},
         !previous->committed);
  }
  loading_ = load;
  load->started = true;
  std::weak_ptr<WebEngine> weak = weak_from_this();
  // One deadline covers the whole navigation, including redirects and the waits for policy and
  // challenge answers. The id is cleared first because the timer has already fired and settle()
  // has nothing left to cancel.
  load->deadline = MainQueue::shared().asyncAfter(kNavigationTimeout, [weak, load] {
    load->deadline = 0;
    auto self = std::static_pointer_cast<ScriptedWebEngine>(weak.lock());
    if (self && self->current(load))
      self->fail(load, {WKError::kURLErrorDomain, WKError::kTimedOut, "The request timed out."},
                 !load->committed);
  });
  load->page = pageFor(load->address);
  // The address shown changes before anything commits; fail() puts the committed one back if the
  // load ends provisionally.
  url_ = URL::make(load->address);
  setProgress(0.1);
  if (client_) client_->engineDidStartProvisional(load->navigation);
  post([load](ScriptedWebEngine& self) { self.proceed(load); });
}

// Runs again after each challenge or redirect that lets the load go on. A page with both is
// challenged in the first pass and redirected in the second, and the third pass works on the
// target's page.
void ScriptedWebEngine::proceed(std::shared_ptr<Load> load) {
  if (!current(load)) return;
  auto& page = load->page;
  if (page.serverTrustPasses) {
    const bool passes = *page.serverTrustPasses;
    // Clearing the verdict marks the challenge as asked; otherwise the next pass would ask it
    // again. The answer uses the copy in passes.
    page.serverTrustPasses.reset();
    const auto origin = WKSecurityOrigin::of(load->address);
    URLAuthenticationChallenge challenge;
    challenge.protectionSpace.host = origin.host;
    challenge.protectionSpace.port = origin.port == 0 ? 443 : origin.port;
    challenge.protectionSpace.protocol = origin.protocol;
    challenge.protectionSpace.serverTrust = std::make_shared<SecTrust>(origin.host, passes);
    std::weak_ptr<WebEngine> weak = weak_from_this();
    auto answer = once<URLSessionAuthChallengeDisposition, std::optional<URLCredential>>(
        [weak, load, passes](URLSessionAuthChallengeDisposition disposition,
                             std::optional<URLCredential> credential) {
          auto self = std::static_pointer_cast<ScriptedWebEngine>(weak.lock());
          if (!self || !self->current(load)) return;
          self->challengeAnswers_.push_back(disposition);
          // A credential counts only if it carries a trust that evaluates successfully; default
          // handling follows the scripted verdict.
          const bool trusted =
              (disposition == URLSessionAuthChallengeDisposition::useCredential && credential &&
               credential->trust && credential->trust->evaluate()) ||
              (disposition == URLSessionAuthChallengeDisposition::performDefaultHandling && passes);
          if (trusted) {
            self->post([load](ScriptedWebEngine& engine) { engine.proceed(load); });
          } else if (disposition ==
                     URLSessionAuthChallengeDisposition::cancelAuthenticationChallenge) {
            self->fail(load, {WKError::kURLErrorDomain, WKError::kCancelled, "cancelled"}, true);
          } else {
            self->fail(load,
                       {WKError::kURLErrorDomain, WKError::kServerCertificateUntrusted,
                        "The certificate for this server is invalid."},
                       true);
          }
        });
    if (client_)
      client_->engineChallenge(challenge, answer);
    else
      answer(URLSessionAuthChallengeDisposition::performDefaultHandling, std::nullopt);
    return;
  }
  if (page.redirectTo) {
    // page refers to load->page, so the target address is read before the next line overwrites it.
    // The target brings its own challenge, status and further redirect. url_ is updated before the
    // policy is asked, because the action's frames are built from it.
    load->address = *page.redirectTo;
    load->page = pageFor(load->address);
    url_ = URL::make(load->address);
    askPolicy(load);
    return;
  }
  // A scripted provisional failure comes before the status check, so page.error is what the client
  // gets even when the status would be refused too.
  if (page.outcome == ScriptedPage::Outcome::failProvisional) return fail(load, page.error, true);
  if (const auto refused = documentStatusError(page.statusCode)) return fail(load, *refused, true);
  if (page.outcome == ScriptedPage::Outcome::noContent) {
    // Nothing to show: the navigation ends without a document, as one the policy interrupted.
    return fail(load,
                {WKError::kWebKitErrorDomain, WKError::kFrameLoadInterruptedByPolicyChange,
                 "Frame load interrupted"},
                true);
  }
  commit(load);
  // Queued ahead of the final step, so progress of 0.4 and 0.7 reaches the client as 0.1, 0.4,
  // 0.7, 1.0. Each step checks the load again, since it may end in between.
  for (double value : page.progress)
    post([load, value](ScriptedWebEngine& self) {
      if (self.current(load)) self.setProgress(value);
    });
  switch (page.outcome) {
    case ScriptedPage::Outcome::finish:
      post([load](ScriptedWebEngine& self) { self.finish(load); });
      break;
    case ScriptedPage::Outcome::fail:
      post([load](ScriptedWebEngine& self) { self.fail(load, load->page.error, false); });
      break;
    // Only hang gets here, as the other outcomes returned earlier. The load stays committed and
    // open until the test ends it, it is stopped or replaced, or its deadline passes.
    default:
      break;
  }
}

void ScriptedWebEngine::commit(std::shared_ptr<Load> load) {
  load->committed = true;
  // The entry is rewritten with the load's address because a redirect may have changed it. A
  // target that no longer fits the list is treated as a new entry.
  if (load->historyTarget >= 0 && load->historyTarget < static_cast<int>(history_.size())) {
    historyIndex_ = load->historyTarget;
    history_[historyIndex_] = load->address;
  } else {
    // A new entry discards everything ahead of the current one: with a, b, c at index 0, loading d
    // leaves a, d at index 1. From index -1 the list is cut to empty first.
    history_.resize(static_cast<std::size_t>(historyIndex_ + 1));
    history_.push_back(load->address);
    historyIndex_ = static_cast<int>(history_.size()) - 1;
  }
  title_ = load->page.title;
  if (client_) client_->engineDidCommit(load->navigation);
}

void ScriptedWebEngine::finish(std::shared_ptr<Load> load) {
  if (!current(load)) return;
  settle(load);
  // The load is cleared before any report, so the client sees isLoading() as false and may start
  // another load from its callback.
  loading_.reset();
  if (store_)
    for (const auto& domain : load->page.cookies) store_->addCookie(domain);
  setProgress(1.0);
  if (client_) client_->engineDidFinish(load->navigation);
  // Each of these is queued, so messages and window requests arrive after the finish report,
  // messages first.
  for (const auto& message : load->page.messagesOnLoad) postMessage(message.first, message.second);
  for (const auto& address : load->page.windowsOnLoad) openWindow(address);
}

// The check lets a load be reported as failed once at most, whichever of stop, deadline or script
// comes first.
void ScriptedWebEngine::fail(std::shared_ptr<Load> load, const WKError& error, bool provisional) {
  if (!current(load)) return;
  settle(load);
  loading_.reset();
  // Goes back to the address of the current history entry, or to none if nothing has committed.
  if (provisional) url_ = historyIndex_ >= 0 ? URL::make(history_[historyIndex_]) : std::nullopt;
  setProgress(1.0);
  if (client_) client_->engineDidFail(load->navigation, error, provisional);
}

// The answer is worked out now, so a later answerScripts() does not change it, but it is delivered
// in a queued step. The handler is not called if the engine closes before that.
void ScriptedWebEngine::evaluateJavaScript(const std::string& script, EvaluationHandler handler) {
  scripts_.push_back(script);
  auto answer = answer_ ? answer_(script) : ScriptAnswer{nullptr, std::nullopt};
  post([answer, handler = std::move(handler)](ScriptedWebEngine&) {
    if (handler) handler(answer.first, answer.second);
  });
}

void ScriptedWebEngine::answerScripts(std::function<ScriptAnswer(const std::string&)> answer) {
  answer_ = std::move(answer);
}

// Built from url_, so during a provisional load it already names the address being loaded.
WKFrameInfo ScriptedWebEngine::mainFrame() const {
  const auto address = url_ ? url_->absoluteString() : std::string();
  return {true, URLRequest::withString(address), WKSecurityOrigin::of(address)};
}

WKFrameInfo ScriptedWebEngine::subframe(const std::string& address) {
  return {false, URLRequest::withString(address), WKSecurityOrigin::of(address)};
}

// The frame is captured at the call, so a navigation before delivery does not change the message's
// origin.
void ScriptedWebEngine::postMessage(const std::string& name, const nlohmann::json& body) {
  postMessage(name, body, mainFrame());
}

void ScriptedWebEngine::postMessage(const std::string& name, const nlohmann::json& body,
                                    const WKFrameInfo& frame) {
  WKScriptMessage message{name, body, frame};
  post([message](ScriptedWebEngine& self) {
    if (self.client_) self.client_->engineReceivedMessage(message);
  });
}

void ScriptedWebEngine::followLink(const std::string& address) {
  navigate(address, WKNavigationType::linkActivated, -1);
}

// targetFrame is left unset, unlike in askPolicy(), because a new window has no frame yet.
void ScriptedWebEngine::openWindow(const std::string& address, WKWindowFeatures features) {
  WKNavigationAction action;
  action.request = URLRequest::withString(address);
  action.sourceFrame = mainFrame();
  action.navigationType = WKNavigationType::linkActivated;
  post([action, features](ScriptedWebEngine& self) {
    if (self.client_) self.client_->engineRequestsNewWindow(action, features);
  });
}

void ScriptedWebEngine::finishLoading() {
  post([](ScriptedWebEngine& self) {
    // finish() takes the load by value, so its copy outlives the reset of loading_.
    if (self.loading_) self.finish(*self.loading_);
  });
}

void ScriptedWebEngine::terminateContentProcess() {
  post([](ScriptedWebEngine& self) {
    const WKError error{WKError::kWebKitErrorDomain, WKError::kWebContentProcessTerminated,
                        "The web content process ended."};
    // A running load takes the failure, and the page is not also reported as gone. With no load,
    // the report needs a committed page.
    if (self.loading_) return self.fail(*self.loading_, error, !(*self.loading_)->committed);
    if (self.client_ && self.historyIndex_ >= 0) self.client_->engineContentProcessTerminated();
  });
}

// The flag is passed on as given. On a committed load, true leaves url_ at the same address, since
// the history entry already holds it.
void ScriptedWebEngine::failLoading(const WKError& error, bool provisional) {
  post([error, provisional](ScriptedWebEngine& self) {
    if (self.loading_) self.fail(*self.loading_, error, provisional);
  });
}

}  // namespace VeskPlatform
