/*
 * Runs a WKWebView with an optional navigation bar and turns its load events into HUD, progress
 * and delegate updates. The web view, its progress observer and the bar's reload, back and forward
 * buttons reach the view through a shared Relay, which the destructor cuts. A main-frame
 * navigation passes decidePolicy, which sets the progress flag, then the start report, which reads
 * it, then the commit, which may announce the origin, and ends in didFinish or loadFailed. The
 * constructor creates the page and places it, after the bar if one is wanted.
 */
#include "Common/UI/WebView.h"

#include <utility>

#include "VeskAPI/UIColorExtensions.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/Version.h"
#include "VeskAPI/VeskHUD.h"
#include "platform/uikit/UIScreen.h"

namespace VeskAPI {

using VeskPlatform::LayoutAttribute;
using VeskPlatform::UIButton;
using VeskPlatform::UIControlEvent;
using VeskPlatform::WKNavigationActionPolicy;

namespace {

// Sizes in layout units. The bar height leaves out the status bar, whose height addNavigationBar
// adds.
constexpr double kButtonSize = 35;
constexpr double kBarHeight = 36;

// A missing address counts as not being a web address, so callers can pass a request's optional
// URL unchecked.
bool isWebAddress(const std::optional<VeskPlatform::URL>& address) {
  if (!address) return false;
  const std::string scheme = address->scheme();
  return scheme == "http" || scheme == "https";
}

}  // namespace

// Stands between the WKWebView (and the bar's buttons) and the view: the web view holds its
// delegates weakly and may report after this view is gone, so every report goes through the
// relay, which the view cuts off when it goes.
class WebView::Relay : public VeskPlatform::WKNavigationDelegate,
                       public VeskPlatform::WKUIDelegate {
 public:
  // The pointer does not own the view, so it is valid only until cut() is called from the view's
  // destructor.
  explicit Relay(WebView* owner) : owner_(owner) {}
  void cut() { owner_ = nullptr; }

  // Runs `call` on the view, kept alive for the call; nothing once the view is gone.
  template <typename Call>
  bool with(Call&& call) {
    if (!owner_) return false;
    // The call may run delegate code that releases the view, and this reference delays its
    // destruction until the call returns. The lock is null while the constructor runs, since no
    // shared_ptr owns the view yet; the call is still made then.
    const auto keep = owner_->weak_from_this().lock();
    call(*owner_);
    return true;
  }

  void decidePolicyFor(VeskPlatform::WKWebView&, const VeskPlatform::WKNavigationAction& action,
                       DecisionHandler decisionHandler) override {
    // WebKit needs an answer to each policy request. When the view is gone, with() returns false
    // and the relay answers for it; otherwise decidePolicy does, so the handler runs once either
    // way.
    if (!with([&](WebView& view) { view.decidePolicy(action, decisionHandler); }))
      decisionHandler(WKNavigationActionPolicy::cancel);
  }
  void didStartProvisionalNavigation(VeskPlatform::WKWebView&,
                                     const VeskPlatform::WKNavigation&) override {
    with([](WebView& view) { view.didStartProvisionalNavigation(); });
  }
  void didCommit(VeskPlatform::WKWebView&, const VeskPlatform::WKNavigation&) override {
    with([](WebView& view) { view.didCommit(); });
  }
  void webViewWebContentProcessDidTerminate(VeskPlatform::WKWebView&) override {
    with([](WebView& view) { view.contentProcessTerminated(); });
  }
  void didFinish(VeskPlatform::WKWebView&, const VeskPlatform::WKNavigation&) override {
    with([](WebView& view) { view.didFinish(); });
  }
  void didFail(VeskPlatform::WKWebView&, const VeskPlatform::WKNavigation&,
               const VeskPlatform::WKError& error) override {
    with([&](WebView& view) { view.loadFailed(error); });
  }
  void didFailProvisionalNavigation(VeskPlatform::WKWebView&, const VeskPlatform::WKNavigation&,
                                    const VeskPlatform::WKError& error) override {
    with([&](WebView& view) { view.loadFailed(error); });
  }
  void didReceive(VeskPlatform::WKWebView&,
                  const VeskPlatform::URLAuthenticationChallenge& challenge,
                  ChallengeHandler completionHandler) override {
    // As with the policy request, the challenge must be answered even without a view, and the
    // answer is then a refusal.
    if (!with([&](WebView& view) { view.didReceive(challenge, completionHandler); }))
      completionHandler(
          VeskPlatform::URLSessionAuthChallengeDisposition::cancelAuthenticationChallenge,
          std::nullopt);
  }
  std::shared_ptr<VeskPlatform::WKWebView> createWebViewWith(
      VeskPlatform::WKWebView&, const std::shared_ptr<VeskPlatform::WKWebViewConfiguration>&,
      const VeskPlatform::WKNavigationAction& navigationAction,
      const VeskPlatform::WKWindowFeatures&) override {
    with([&](WebView& view) { view.createWebView(navigationAction); });
    // Null tells WebKit that no new web view was made; createWebView may have loaded the request
    // in the existing one instead.
    return nullptr;
  }

 private:
  WebView* owner_;
};

std::string WebView::applicationNameForUserAgent() {
  return std::string("dazer-adi-zoz/") + Version::SDKVersion;
}

WebView::WebView(bool showNavigationBar, bool shouldShowToast, bool transparentBackground,
                 std::shared_ptr<VeskPlatform::WKScriptMessageHandler> handler,
                 std::vector<std::string> events)
    : UIView(VeskPlatform::CGRect{}),
      handler_(std::move(handler)),
      events_(std::move(events)),
      showNavigationBar_(showNavigationBar),
      shouldShowToast_(shouldShowToast),
      transparentBackground_(transparentBackground),
      relay_(std::make_shared<Relay>(this)) {
  // The close button and progress bar have no lazy getter, so they must exist before
  // addNavigationBar puts them into the bar.
  closeBtn_ = std::make_shared<UIButton>();
  closeBtn_->accessibilityIdentifier = "closeBtn";
  closeBtn_->setImage(Util::getImage("DaduDIDResource.bundle", "china_login_close"));
  progressView_ = std::make_shared<VeskPlatform::UIProgressView>();
  progressView_->accessibilityIdentifier = "progressView";
  progressView_->hidden = true;
  progressView_->progressTintColor = colorWithHex("#3C52E8", 1);

  // This first call creates the web view. It needs handler_, events_ and relay_, which the
  // initializer list has already set, and from here on contentView_ is not null.
  const auto& page = contentView();
  if (transparentBackground_) {
    page->backgroundColor = VeskPlatform::UIColor{0, 0, 0, 0};
    page->isOpaque = false;
  }
  // The bar must be in the view before placeContentView runs, because the page's top edge is then
  // tied to the bar's bottom edge.
  if (showNavigationBar_) addNavigationBar();
  addSubview(page);
  placeContentView();
}

WebView::~WebView() {
  // Cutting comes first, so that a report raised during the teardown below cannot reach a
  // half-destroyed view.
  relay_->cut();
  if (contentView_) {
    contentView_->removeObserver(progressObserver_);
    const auto& controller = contentView_->configuration()->userContentController;
    // Removes the same names that contentView() registered, so the content controller gives up its
    // hold on the handler.
    for (const auto& name : events_) controller->removeScriptMessageHandler(name);
  }
}

// Creates the bar without attaching it; addNavigationBar tells the two states apart by looking at
// its superview.
const std::shared_ptr<VeskPlatform::UIView>& WebView::navigationBar() {
  if (!navigationBar_) {
    navigationBar_ = std::make_shared<VeskPlatform::UIView>();
    navigationBar_->accessibilityIdentifier = "navigationBar";
    navigationBar_->backgroundColor = VeskPlatform::UIColor{1, 1, 1, 1};
  }
  return navigationBar_;
}

namespace {
// A bar button: its image from the SDK's resources, its action on the view through the relay.
template <typename Relay, typename Action>
std::shared_ptr<UIButton> barButton(const char* name, const char* image,
                                    const std::shared_ptr<Relay>& relay, Action action) {
  // The relay's type is a template parameter because WebView::Relay is private and cannot be named
  // in this free function.
  auto button = std::make_shared<UIButton>();
  button->accessibilityIdentifier = name;
  button->setImage(Util::getImage("DaduDIDResource.bundle", image));
  // Captured weakly, so a button that outlives the view does not keep the relay alive, and a tap
  // on it then does nothing.
  std::weak_ptr<Relay> weak = relay;
  button->addAction(UIControlEvent::touchUpInside, [weak, action](VeskPlatform::UIControl& sender) {
    // The action arrives with a plain UIControl, while the view's methods take a UIButton; if the
    // cast fails, the tap is ignored.
    auto* typed = dynamic_cast<UIButton*>(&sender);
    if (auto strong = weak.lock(); strong && typed) {
      strong->with([&](auto& view) { (view.*action)(*typed); });
    }
  });
  return button;
}
}  // namespace

const std::shared_ptr<UIButton>& WebView::reloadButton() {
  if (!reloadButton_)
    reloadButton_ = barButton("reloadButton", "reload_btn", relay_, &WebView::reloadPage);
  return reloadButton_;
}

const std::shared_ptr<UIButton>& WebView::previousPageButton() {
  if (!previousPageButton_) {
    previousPageButton_ =
        barButton("previousPageButton", "back_normal", relay_, &WebView::goToPreviousPage);
  }
  return previousPageButton_;
}

const std::shared_ptr<UIButton>& WebView::nextPageButton() {
  if (!nextPageButton_)
    nextPageButton_ = barButton("nextPageButton", "next_btn", relay_, &WebView::goToNextPage);
  return nextPageButton_;
}

const std::shared_ptr<VeskPlatform::WKWebView>& WebView::contentView() {
  if (contentView_) return contentView_;
  // The user agent name and the message handlers go into the configuration first, because the web
  // view is constructed from it.
  auto configuration = std::make_shared<VeskPlatform::WKWebViewConfiguration>();
  configuration->applicationNameForUserAgent = applicationNameForUserAgent();
  auto controller = std::make_shared<VeskPlatform::WKUserContentController>();
  for (const auto& name : events_) controller->add(handler_, name);
  configuration->userContentController = std::move(controller);
  // The configuration's website data store is the SDK's own.
  contentView_ = std::make_shared<VeskPlatform::WKWebView>(VeskPlatform::CGRect{}, configuration);
  contentView_->accessibilityIdentifier = "contentView";
  contentView_->navigationDelegate = relay_;
  contentView_->uiDelegate = relay_;
  std::weak_ptr<Relay> weak = relay_;
  // The observer holds the relay weakly, and its id is kept so that the destructor can remove it.
  progressObserver_ = contentView_->observeEstimatedProgress([weak](double value) {
    if (auto relay = weak.lock()) relay->with([&](WebView& view) { view.progressChanged(value); });
  });
  return contentView_;
}

void WebView::reloadPage(UIButton&) { contentView()->reload(); }

void WebView::goToPreviousPage(UIButton&) {
  // The button's enabled state is refreshed only when the bar is added and when a load starts or
  // finishes, so the history is asked again at the tap.
  if (contentView()->canGoBack()) contentView()->goBack();
}

void WebView::goToNextPage(UIButton&) {
  if (contentView()->canGoForward()) contentView()->goForward();
}

// May be called repeatedly: the parts are added only when the bar is not yet in this view, while
// the constraints are replaced on each call.
void WebView::addNavigationBar() {
  const auto& bar = navigationBar();
  if (bar->superview() != this) {
    addSubview(bar);
    // The getters called here create the three buttons. The constraint code below uses the fields
    // directly and relies on that.
    for (const auto& part : std::vector<std::shared_ptr<VeskPlatform::UIView>>{
             closeBtn_, reloadButton(), previousPageButton(), nextPageButton(), progressView_}) {
      bar->addSubview(part);
    }
  }
  // The bar reaches up behind the status bar. With a status bar of 44 it is 80 high, and the close
  // button, 35 high and aligned to the bottom, spans 45 to 80, below the status bar.
  const double topInset = VeskPlatform::UIScreen::statusBarHeight();
  bar->remakeConstraints([&](VeskPlatform::ConstraintMaker& make) {
    make.top().equalToSuperview();
    make.centerX().equalToSuperview();
    make.width().equalToSuperview();
    make.height().equalTo(topInset + kBarHeight);
  });
  closeBtn_->remakeConstraints([&](VeskPlatform::ConstraintMaker& make) {
    make.size(kButtonSize, kButtonSize);
    make.right().equalToSuperview().offset(-44);
    make.bottom().equalToSuperview();
  });
  // This button and the next two take their size and vertical centre from the close button, so
  // changing that one moves and resizes the whole row.
  reloadButton_->remakeConstraints([&](VeskPlatform::ConstraintMaker& make) {
    make.size().equalTo(closeBtn_);
    make.left().equalToSuperview().offset(44);
    make.centerY().equalTo(closeBtn_);
  });
  // Back and forward sit 30 to either side of the centre. At a width of 35 they reach from -47.5
  // to -12.5 and from 12.5 to 47.5, leaving a gap of 25.
  previousPageButton_->remakeConstraints([&](VeskPlatform::ConstraintMaker& make) {
    make.size().equalTo(closeBtn_);
    make.centerX().equalToSuperview().offset(-30);
    make.centerY().equalTo(closeBtn_);
  });
  nextPageButton_->remakeConstraints([&](VeskPlatform::ConstraintMaker& make) {
    make.size().equalTo(closeBtn_);
    make.centerX().equalToSuperview().offset(30);
    make.centerY().equalTo(closeBtn_);
  });
  progressView_->remakeConstraints([&](VeskPlatform::ConstraintMaker& make) {
    make.left().equalToSuperview();
    make.right().equalToSuperview();
    make.bottom().equalToSuperview();
  });
  updateNavigationButtons();
  setNeedsLayout();
}

void WebView::placeContentView() {
  // Called at the end of the constructor. A bar that loadFailed adds later does not move the page,
  // which keeps its full height with the bar on top.
  const bool belowBar = showNavigationBar_ && navigationBar_;
  contentView_->remakeConstraints([&](VeskPlatform::ConstraintMaker& make) {
    if (belowBar) {
      make.top().equalTo(navigationBar_->anchor(LayoutAttribute::bottom));
    } else {
      make.top().equalToSuperview();
    }
    make.left().equalToSuperview();
    make.right().equalToSuperview();
    make.bottom().equalToSuperview();
  });
}

void WebView::updateNavigationButtons() {
  // The buttons are created on demand, so a view without a bar has none to update.
  if (previousPageButton_) previousPageButton_->setEnabled(contentView()->canGoBack());
  if (nextPageButton_) nextPageButton_->setEnabled(contentView()->canGoForward());
}

void WebView::decidePolicy(const VeskPlatform::WKNavigationAction& action,
                           const VeskPlatform::WKNavigationDelegate::DecisionHandler& decide) {
  // Only web pages: another scheme could hand the request to some other program, or run script
  // with the page's rights. A subframe may also show an empty document of its own.
  const bool subframe = action.targetFrame && !action.targetFrame->isMainFrame;
  const bool allowed = isWebAddress(action.request.url) ||
                       (subframe && action.request.url && action.request.url->scheme() == "about");
  if (!action.targetFrame || action.targetFrame->isMainFrame) {
    // The bar is meant for a move from one address to another: a first load has no current address
    // and a reload has an equal one, so both set false. Subframe navigations leave the flag alone.
    // It is set before the decision because the start report reads it.
    const auto current = contentView()->URL();
    isShowProgress = current && action.request.url &&
                     current->absoluteString() != action.request.url->absoluteString();
  }
  decide(allowed ? WKNavigationActionPolicy::allow : WKNavigationActionPolicy::cancel);
}

void WebView::didStartProvisionalNavigation() {
  updateNavigationButtons();
  // Balanced by the dismiss in didFinish or loadFailed, under the same flag.
  if (shouldShowToast_) VeskHUD::showLoading();
  if (isShowProgress) progressView_->hidden = false;
}

void WebView::didCommit() {
  if (committed_) return;
  const auto address = contentView()->URL();
  // A document that is not http(s) does not use up the single announcement; the next web document
  // to commit can still make it.
  if (!isWebAddress(address)) return;
  // Set before the callback, so that a commit reported while the callback runs cannot announce a
  // second origin.
  committed_ = true;
  if (onFirstCommit) onFirstCommit(VeskPlatform::WKSecurityOrigin::of(address->absoluteString()));
}

// WebKit reports the end of the process without an error object, so one is built here and the case
// takes the same path as a failed load.
void WebView::contentProcessTerminated() {
  VeskPlatform::WKError error;
  error.domain = VeskPlatform::WKError::kWebKitErrorDomain;
  error.code = VeskPlatform::WKError::kWebContentProcessTerminated;
  error.localizedDescription = "The web page stopped: its process ended.";
  loadFailed(error);
}

void WebView::didFinish() {
  progressView_->hidden = true;
  // The owner may keep the view hidden until a load has finished, so it is revealed here.
  hidden = false;
  updateNavigationButtons();
  if (shouldShowToast_) VeskHUD::dismiss();
  // Told last, so that the delegate finds the page visible, the buttons current and the HUD
  // dismissed.
  if (auto target = delegate.lock()) target->success();
}

void WebView::loadFailed(const VeskPlatform::WKError& error) {
  if (shouldShowToast_) VeskHUD::dismiss();
  // Skipped when the bar was there from the start or an earlier failure has added it, so repeated
  // failures do not rebuild it.
  if (!showNavigationBar_ && (!navigationBar_ || navigationBar_->superview() != this))
    addNavigationBar();
  if (auto target = delegate.lock()) target->failed(error);
}

void WebView::didReceive(const VeskPlatform::URLAuthenticationChallenge& challenge,
                         const VeskPlatform::WKNavigationDelegate::ChallengeHandler& answer) {
  const auto& trust = challenge.protectionSpace.serverTrust;
  // The conditions run in order: the method must be server trust, the trust object must exist, and
  // only then is it evaluated. Other methods, such as a password prompt, fall through to the
  // cancel below.
  if (challenge.protectionSpace.authenticationMethod ==
          VeskPlatform::URLProtectionSpace::kServerTrust &&
      trust && trust->evaluate()) {
    answer(VeskPlatform::URLSessionAuthChallengeDisposition::useCredential,
           VeskPlatform::URLCredential::forTrust(trust));
    return;
  }
  answer(VeskPlatform::URLSessionAuthChallengeDisposition::cancelAuthenticationChallenge,
         std::nullopt);
}

void WebView::createWebView(const VeskPlatform::WKNavigationAction& action) {
  // A new window opens in this view, and only for a web page.
  if (!action.targetFrame && isWebAddress(action.request.url)) contentView()->load(action.request);
}

// The value is stored even while the bar is hidden, so the bar is up to date when a navigation
// start reveals it.
void WebView::progressChanged(double estimatedProgress) {
  progressView_->setProgress(static_cast<float>(estimatedProgress));
}

}  // namespace VeskAPI
