/*
 * Hosts the password and phone tabs in one card and shows one at a time. viewDidLoad places the
 * card, pins the switch at its top, adds both tabs below it and calls switchAction once to match
 * the selection. Both tabs stay loaded, and switching only changes which one is hidden.
 */
#include "China/Controller/UserCenterController.h"

#include "China/Controller/PageActions.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;

// The tabs need no reference to this object, so they can be made here. The views wired through
// weakSelf wait for first use, when a shared_ptr already owns the controller.
UserCenterController::UserCenterController()
    : resetController(std::make_shared<ResetPwdController>()),
      rebindController(std::make_shared<RebindPhoneController>()) {}

const std::shared_ptr<BaseView>& UserCenterController::container() {
  if (!container_) {
    container_ = std::make_shared<BaseView>();
    container_->accessibilityIdentifier = "container";
    container_->addCloseBtn();
    container_->closeBtn()->accessibilityIdentifier = "closeBtn";
    addTapTarget(*container_->closeBtn(), weakSelf<UserCenterController>(),
                 &UserCenterController::closeSDKView);
    // The switch must be in the content view before viewDidLoad ties its edges to its superview.
    container_->contentView()->addSubview(segmentView());
  }
  return container_;
}

const std::shared_ptr<SegmentView>& UserCenterController::segmentView() {
  if (!segmentView_) {
    segmentView_ = std::make_shared<SegmentView>();
    segmentView_->accessibilityIdentifier = "segmentView";
    const auto self = weakSelf<UserCenterController>();
    // Added after the switch's own action: the selection has moved when switchAction runs.
    addTapTarget(*segmentView_->leftBtn(), self, &UserCenterController::switchAction);
    addTapTarget(*segmentView_->rightBtn(), self, &UserCenterController::switchAction);
    segmentView_->leftBtn()->setTitle("设置密码");
    segmentView_->rightBtn()->setTitle("绑定手机");
  }
  return segmentView_;
}

void UserCenterController::viewDidLoad() {
  BaseController::viewDidLoad();
  const auto& card = container();
  addCard(card);
  const double top = card->isLandscape() ? 0 : 20;
  segmentView()->makeConstraints([&](ConstraintMaker& make) {
    make.top().equalToSuperview().offset(top);
    make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
    make.height().equalTo(30);
  });
  addTabPage(resetController);
  addTabPage(rebindController);
  // Without this first call both tabs would be visible on top of each other until the player
  // tapped the switch.
  switchAction();
}

void UserCenterController::addTabPage(const std::shared_ptr<BaseController>& tab) {
  addChildViewController(tab);
  const auto& card = container();
  const auto tabView = tab->view();
  tabView->resizesWithSuperview = false;
  card->contentView()->addSubview(tabView);
  // With the switch's top offset and height of 30, a tab starts 0 + 30 + 10 = 40 below the
  // content's top in landscape, and 20 + 30 + 20 = 70 otherwise.
  const double gap = card->isLandscape() ? 10 : 20;
  const auto& segment = segmentView();
  tabView->makeConstraints([&](ConstraintMaker& make) {
    make.top().equalTo(segment->anchor(LayoutAttribute::bottom)).offset(gap);
    make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
    make.bottom().equalToSuperview().offset(-10);
  });
}

void UserCenterController::switchAction() {
  // One flag sets both views in opposite ways, so exactly one tab is visible after each call.
  const bool reset = segmentView()->leftBtn()->isSelected();
  resetController->view()->hidden = !reset;
  rebindController->view()->hidden = reset;
}

}  // namespace VeskAPI
