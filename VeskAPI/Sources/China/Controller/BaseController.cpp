/*
 * Holds the behaviour the China pages share: card size from the orientation, keyboard notices, and
 * the way off the screen. The view's loading registers two keyboard observers whose tokens the
 * destructor hands back; a page hears of the keyboard by overriding keyboardShow and keyboardHide,
 * which do nothing here. Cancelling goes through closeSDKView to closeSDKPages, and only then is
 * the game told.
 */
#include "China/Controller/BaseController.h"

#include "DaduDIDCallBack.h"
#include "VeskAPI/ConfigModel.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UIScreen.h"

namespace VeskAPI {

using VeskPlatform::NotificationCenter;
using VeskPlatform::UIKeyboard;

bool isLandscapeLayout() {
  const auto config = configModel();
  return config ? config->sdk_orientation == "1" : ConfigModel().sdk_orientation == "1";
}

BaseController::BaseController()
    : kSDKViewWidth(isLandscapeLayout() ? 390 : 340),
      kSDKViewHeight(isLandscapeLayout() ? 340 : 450),
      kStatusBarHeight(VeskPlatform::UIScreen::statusBarHeight()) {}

BaseController::~BaseController() {
  auto& center = NotificationCenter::defaultCenter();
  // A token of 0 means viewDidLoad never ran, so there is nothing to remove.
  if (showToken_) center.removeObserver(showToken_);
  if (hideToken_) center.removeObserver(hideToken_);
}

void BaseController::viewDidLoad() {
  UIViewController::viewDidLoad();
  auto& center = NotificationCenter::defaultCenter();
  const auto self = weakSelf<BaseController>();
  // The observer is the private forwarder, which calls the virtual keyboardShow, so a derived
  // page's override is reached. An override of viewDidLoad must call this one or its card never
  // moves.
  showToken_ =
      center.addObserver(self, &BaseController::keyboardWillShow, UIKeyboard::willShowNotification);
  hideToken_ =
      center.addObserver(self, &BaseController::keyboardWillHide, UIKeyboard::willHideNotification);
}

void BaseController::touchesBegan() { view()->endEditing(true); }

void BaseController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  // A page whose view was never loaded has no editing to end.
  if (isViewLoaded()) view()->endEditing(true);
}

void BaseController::addCard(const std::shared_ptr<VeskPlatform::UIView>& card) {
  view()->addSubview(card);
  const double width = kSDKViewWidth;
  const double height = kSDKViewHeight;
  card->makeConstraints([&](VeskPlatform::ConstraintMaker& make) {
    make.center().equalToSuperview();
    make.size(width, height);
  });
}

void BaseController::keyboardShow(const VeskPlatform::Notification&) {}
void BaseController::keyboardHide(const VeskPlatform::Notification&) {}

void closeSDKPages(VeskPlatform::UIViewController& page) {
  auto* navigation = page.navigationController();
  if (!navigation) return;
  // Taking the navigation controller from its parent may release it and the pages on it.
  const auto keepPage = page.shared_from_this();
  const auto keepNavigation = navigation->shared_from_this();
  navigation->view()->removeFromSuperview();
  if (navigation->parentViewController()) navigation->removeFromParentViewController();
}

void BaseController::closeSDKView() { closeSDKPages(*this); }

void BaseController::cancelLogin() {
  // Closing may drop the last owner of this page; the reference keeps it valid until the cancel is
  // reported.
  const auto keep = shared_from_this();
  closeSDKView();
  DaduDIDCallBack::onLoginCancel();
}

}  // namespace VeskAPI
