/*
 * Joins a view to the engine that runs its pages. Calls on the view go straight down to the
 * engine, which also holds the page state, so address, title and progress are read from it and not
 * cached here. The engine's reports come back through the client methods, which pass them on to
 * delegates, progress observers or the message controller. Where an engine waits for a decision, a
 * missing delegate is answered for with the default.
 */
#include "platform/webkit/WKWebView.h"

namespace VeskPlatform {

// The configuration struct is copied, so later changes to the caller's fields do not reach this
// view, while the controller and store it points to stay shared. A null configuration gives the
// defaults.
WKWebView::WKWebView(CGRect frame, std::shared_ptr<WKWebViewConfiguration> configuration)
    : UIView(frame),
      configuration_(std::make_shared<WKWebViewConfiguration>(
          configuration ? *configuration : WKWebViewConfiguration{})) {
  // A caller may have set either pointer to null; both are filled in before the engine is made,
  // since later code uses them unchecked.
  if (!configuration_->userContentController)
    configuration_->userContentController = std::make_shared<WKUserContentController>();
  if (!configuration_->websiteDataStore)
    configuration_->websiteDataStore = WKWebsiteDataStore::defaultDataStore();
  engine_ = WebEngine::make(*configuration_);
  engine_->attach(this);
  configuration_->websiteDataStore->attach(engine_);
}

WKWebView::~WKWebView() {
  // The engine is shared and may outlive the view for a moment, for example while the data store
  // has it locked. Detaching comes first so that closing cannot report to a view that is being
  // destroyed.
  engine_->attach(nullptr);
  engine_->close();
}

void WKWebView::load(const URLRequest& request) { engine_->load(request); }
void WKWebView::reload() { engine_->reload(); }
void WKWebView::goBack() { engine_->goBack(); }
void WKWebView::goForward() { engine_->goForward(); }
void WKWebView::stopLoading() { engine_->stopLoading(); }

std::optional<VeskPlatform::URL> WKWebView::URL() const { return engine_->url(); }
std::string WKWebView::title() const { return engine_->title(); }
bool WKWebView::isLoading() const { return engine_->isLoading(); }
double WKWebView::estimatedProgress() const { return engine_->estimatedProgress(); }
bool WKWebView::canGoBack() const { return engine_->canGoBack(); }
bool WKWebView::canGoForward() const { return engine_->canGoForward(); }

WKWebView::ObserverId WKWebView::observeEstimatedProgress(std::function<void(double)> observer) {
  // Ids count up from 1 and are not reused, so removing an old id cannot hit a newer observer.
  const auto id = nextObserver_++;
  progressObservers_[id] = std::move(observer);
  return id;
}

void WKWebView::removeObserver(ObserverId id) { progressObservers_.erase(id); }

void WKWebView::evaluateJavaScript(const std::string& script, EvaluationHandler completion) {
  // Calling an empty std::function throws, so the engine is given a callback that does nothing
  // instead.
  if (!completion) completion = [](const nlohmann::json&, const std::optional<WKError>&) {};
  engine_->evaluateJavaScript(script, std::move(completion));
}

void WKWebView::fillSnapshot(ViewSnapshot& node) const {
  UIView::fillSnapshot(node);
  node.text = title();
}

// The engine's reports. A delegate may let the view go while it runs: the view and the delegate
// are held for the call.

void WKWebView::engineDecidePolicy(const WKNavigationAction& action, DecisionHandler handler) {
  // This stays null, and holds nothing, for a view that is not owned by a shared_ptr.
  auto self = weak_from_this().lock();
  auto delegate = navigationDelegate.lock();
  // The navigation waits for the handler, so it has to be called even with nobody to ask.
  if (!delegate) return handler(WKNavigationActionPolicy::allow);
  delegate->decidePolicyFor(*this, action, std::move(handler));
}

void WKWebView::engineDidStartProvisional(const WKNavigation& navigation) {
  auto self = weak_from_this().lock();
  if (auto delegate = navigationDelegate.lock())
    delegate->didStartProvisionalNavigation(*this, navigation);
}

void WKWebView::engineDidCommit(const WKNavigation& navigation) {
  auto self = weak_from_this().lock();
  if (auto delegate = navigationDelegate.lock()) delegate->didCommit(*this, navigation);
}

void WKWebView::engineContentProcessTerminated() {
  auto self = weak_from_this().lock();
  if (auto delegate = navigationDelegate.lock())
    delegate->webViewWebContentProcessDidTerminate(*this);
}

void WKWebView::engineDidFinish(const WKNavigation& navigation) {
  auto self = weak_from_this().lock();
  if (auto delegate = navigationDelegate.lock()) delegate->didFinish(*this, navigation);
}

void WKWebView::engineDidFail(const WKNavigation& navigation, const WKError& error,
                              bool provisional) {
  auto self = weak_from_this().lock();
  auto delegate = navigationDelegate.lock();
  if (!delegate) return;
  if (provisional)
    delegate->didFailProvisionalNavigation(*this, navigation, error);
  else
    delegate->didFail(*this, navigation, error);
}

void WKWebView::engineProgressChanged(double estimatedProgress) {
  auto self = weak_from_this().lock();
  // The loop runs over the copy and checks each id against the live map. If observer 1 removes
  // observer 2, observer 2 is skipped in this same round; one added during the round gets its
  // first value with the next change.
  const auto observers = progressObservers_;  // an observer may remove itself
  for (const auto& entry : observers)
    if (progressObservers_.count(entry.first) != 0) entry.second(estimatedProgress);
}

void WKWebView::engineReceivedMessage(const WKScriptMessage& message) {
  auto self = weak_from_this().lock();
  // A local reference keeps the controller alive even if a handler replaces the one in the
  // configuration during delivery.
  auto controller = configuration_->userContentController;
  controller->deliver(message);
}

void WKWebView::engineRequestsNewWindow(const WKNavigationAction& action,
                                        const WKWindowFeatures& features) {
  auto self = weak_from_this().lock();
  auto delegate = uiDelegate.lock();
  if (!delegate) return;
  // The new view loads the request itself, so its own navigation delegate is asked. Only this
  // local pointer holds it here: a delegate that keeps no reference loses the view on return.
  auto view = delegate->createWebViewWith(*this, configuration_, action, features);
  if (view) view->load(action.request);
}

void WKWebView::engineChallenge(const URLAuthenticationChallenge& challenge,
                                ChallengeHandler handler) {
  auto self = weak_from_this().lock();
  auto delegate = navigationDelegate.lock();
  if (!delegate)
    return handler(URLSessionAuthChallengeDisposition::performDefaultHandling, std::nullopt);
  delegate->didReceive(*this, challenge, std::move(handler));
}

}  // namespace VeskPlatform
