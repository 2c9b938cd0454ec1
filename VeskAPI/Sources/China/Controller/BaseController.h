#pragma once

#include <memory>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UIViewController.h"

namespace VeskAPI {

// Whether the China pages use the landscape layout: the configuration's "sdk_orientation" is
// exactly "1" (the default of a configuration record, used when none exists yet).
bool isLandscapeLayout();

// The base of every China account page but the web page: fixes the size of the page's card from
// the configured orientation when the page is made, closes the SDK's pages, cancels a login, and
// listens for the keyboard. Pages live in the navigation controller that VeskViewController
// attaches to the game's root controller.
//
// Make pages with std::make_shared: actions, timers and replies reach them through weak
// references, so a page that has been closed is never touched. Main thread only.
class BaseController : public VeskPlatform::UIViewController {
 public:
  BaseController();
  ~BaseController() override;
  std::string typeName() const override { return "BaseController"; }

  // Card size: 390 x 340 in the landscape layout, 340 x 450 in the portrait one.
  const int kSDKViewWidth;
  const int kSDKViewHeight;
  // The status bar's height when the page was made.
  const double kStatusBarHeight;

  // Takes the SDK's navigation controller (and every page on it) off the game's screen; a page
  // that is on no navigation controller is left as it is.
  virtual void closeSDKView();
  // closeSDKView(), then the login cancel is tracked and reported to the game.
  virtual void cancelLogin();
  // The keyboard is about to show or hide; pages with text fields move their card.
  virtual void keyboardShow(const VeskPlatform::Notification& notification);
  virtual void keyboardHide(const VeskPlatform::Notification& notification);

  // Registers the keyboard observers (held weakly).
  void viewDidLoad() override;
  // Both end editing on the page's view: the keyboard goes away.
  void touchesBegan() override;
  void viewWillDisappear(bool animated) override;

 protected:
  // Adds the page's card to its view, centred, kSDKViewWidth x kSDKViewHeight.
  void addCard(const std::shared_ptr<VeskPlatform::UIView>& card);

  // This page as its own type, for actions and completions that must not keep it alive.
  template <typename T>
  std::weak_ptr<T> weakSelf() {
    return std::static_pointer_cast<T>(shared_from_this());
  }
  template <typename T>
  std::shared_ptr<T> strongSelf() {
    return std::static_pointer_cast<T>(shared_from_this());
  }

 private:
  void keyboardWillShow(const VeskPlatform::Notification& notification) {
    keyboardShow(notification);
  }
  void keyboardWillHide(const VeskPlatform::Notification& notification) {
    keyboardHide(notification);
  }
  VeskPlatform::NotificationCenter::Token showToken_ = 0;
  VeskPlatform::NotificationCenter::Token hideToken_ = 0;
};

// Closes the SDK's pages that `page` is shown in, as BaseController::closeSDKView does: the
// navigation controller's view leaves its superview and the navigation controller its parent. The
// page and the navigation controller are kept alive until the call returns.
void closeSDKPages(VeskPlatform::UIViewController& page);

}  // namespace VeskAPI
