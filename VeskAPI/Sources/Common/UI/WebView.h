#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VeskAPI/WebControllerDelegate.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIProgressView.h"
#include "platform/uikit/UIView.h"
#include "platform/webkit/WKWebView.h"

namespace VeskAPI {

// The view that shows one web page inside the SDK: the page itself (`contentView`, a WKWebView
// whose User-Agent ends with the SDK's application name and whose pages see the bridge's message
// names) with an optional navigation bar above it (close, reload, back, forward, and a thin
// progress bar along its bottom). It tells its delegate when a load finishes or fails; the close
// button's action is the page controller's.
//
// Only http(s) pages are loaded: a navigation to another scheme is cancelled, and a request for a
// new window loads in this view only when it is http(s). A server-trust challenge is accepted only
// when the standard evaluation accepts the trust.
//
// Made with std::make_shared by the page controller, which owns it through its view tree. The
// WKWebView reports to a relay this view owns, so that a report arriving after the view is gone
// reaches nobody. Main thread only.
class WebView : public VeskPlatform::UIView {
 public:
  // The SDK's application name in the User-Agent.
  static std::string applicationNameForUserAgent();

  // `showNavigationBar`: the bar is part of the view from the start; `shouldShowToast`: loads are
  // covered by the loading HUD; `transparentBackground`: the page is drawn without a background
  // of its own. `handler` is registered under each of `events`, in order.
  WebView(bool showNavigationBar, bool shouldShowToast, bool transparentBackground,
          std::shared_ptr<VeskPlatform::WKScriptMessageHandler> handler,
          std::vector<std::string> events);
  ~WebView() override;

  std::string typeName() const override { return "WebView"; }

  // Receives success() and failed(error:).
  std::weak_ptr<WebControllerDelegate> delegate;
  // Called once, with the origin of the first http(s) document the main frame commits (where the
  // first navigation landed after the redirects the policy allowed).
  std::function<void(const VeskPlatform::WKSecurityOrigin&)> onFirstCommit;
  // Whether the load that starts next shows the progress bar; set before every navigation.
  bool isShowProgress = true;

  const std::shared_ptr<VeskPlatform::WKScriptMessageHandler>& handler() const { return handler_; }
  const std::vector<std::string>& events() const { return events_; }
  bool showNavigationBar() const { return showNavigationBar_; }
  bool shouldShowToast() const { return shouldShowToast_; }

  // Parts, made on first use (close button and progress bar at creation).
  const std::shared_ptr<VeskPlatform::UIView>& navigationBar();
  const std::shared_ptr<VeskPlatform::UIButton>& closeBtn() const { return closeBtn_; }
  const std::shared_ptr<VeskPlatform::UIButton>& reloadButton();
  const std::shared_ptr<VeskPlatform::UIButton>& previousPageButton();
  const std::shared_ptr<VeskPlatform::UIButton>& nextPageButton();
  const std::shared_ptr<VeskPlatform::UIProgressView>& progressView() const {
    return progressView_;
  }
  const std::shared_ptr<VeskPlatform::WKWebView>& contentView();

  // The bar's button actions.
  void reloadPage(VeskPlatform::UIButton& sender);
  void goToPreviousPage(VeskPlatform::UIButton& sender);
  void goToNextPage(VeskPlatform::UIButton& sender);

  // Adds the navigation bar with its parts and places them.
  void addNavigationBar();
  // Handles a load that failed or could not start: dismisses the HUD, shows the navigation bar
  // when the view has none yet (so the player can reload or close), tells the delegate.
  void loadFailed(const VeskPlatform::WKError& error);

 private:
  class Relay;
  friend class Relay;

  // What the relay hands over from the WKWebView.
  void decidePolicy(const VeskPlatform::WKNavigationAction& action,
                    const VeskPlatform::WKNavigationDelegate::DecisionHandler& decisionHandler);
  void didStartProvisionalNavigation();
  void didCommit();
  void contentProcessTerminated();
  void didFinish();
  void didReceive(const VeskPlatform::URLAuthenticationChallenge& challenge,
                  const VeskPlatform::WKNavigationDelegate::ChallengeHandler& completionHandler);
  void createWebView(const VeskPlatform::WKNavigationAction& action);
  void progressChanged(double estimatedProgress);

  void updateNavigationButtons();
  void placeContentView();

  std::shared_ptr<VeskPlatform::WKScriptMessageHandler> handler_;
  std::vector<std::string> events_;
  bool showNavigationBar_;
  bool shouldShowToast_;
  bool transparentBackground_;
  std::shared_ptr<Relay> relay_;
  std::shared_ptr<VeskPlatform::UIView> navigationBar_;
  std::shared_ptr<VeskPlatform::UIButton> closeBtn_;
  std::shared_ptr<VeskPlatform::UIButton> reloadButton_;
  std::shared_ptr<VeskPlatform::UIButton> previousPageButton_;
  std::shared_ptr<VeskPlatform::UIButton> nextPageButton_;
  std::shared_ptr<VeskPlatform::UIProgressView> progressView_;
  std::shared_ptr<VeskPlatform::WKWebView> contentView_;
  VeskPlatform::WKWebView::ObserverId progressObserver_ = 0;
  bool committed_ = false;
};

}  // namespace VeskAPI
