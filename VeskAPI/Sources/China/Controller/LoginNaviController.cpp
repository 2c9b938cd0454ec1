/*
 * Puts one or two login tabs into a single card and switches between them by hiding one view and
 * showing the other. The quick-login setting, read once when the page is made, decides the card's
 * head, which tabs are added and what they are anchored under. The card has to exist before a tab
 * is added, since a tab's view is fixed between the card's head and its agreement line. The tabs
 * reach the consent box through this page as their weakly held delegate.
 */
#include "China/Controller/LoginNaviController.h"

#include "China/Controller/CardKeyboard.h"
#include "China/Controller/PageActions.h"
#include "China/Controller/RegistController.h"
#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/VeskLogger.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;
using VeskPlatform::UIControlEvent;

// Without a configuration nothing is hidden, so the page gets both tabs.
bool quickLoginHidden() {
  const auto config = configModel();
  return config && config->hide_fast_login;
}

namespace {

// Also false without a configuration. Here it decides only whether the registration button is
// added to the card with the account tab alone.
bool appleLoginHidden() {
  const auto config = configModel();
  return config && config->hide_apple_login;
}

}  // namespace

const std::shared_ptr<SegmentView>& LoginNaviController::segmentView() {
  if (!segmentView_) {
    segmentView_ = std::make_shared<SegmentView>();
    segmentView_->accessibilityIdentifier = "segmentView";
    const auto self = weakSelf<LoginNaviController>();
    // Both buttons share one handler, which tells them apart by their tag.
    segmentView_->leftBtn()->addTarget(self, &LoginNaviController::switchLoginActionWithBtn,
                                       UIControlEvent::touchUpInside);
    segmentView_->rightBtn()->addTarget(self, &LoginNaviController::switchLoginActionWithBtn,
                                        UIControlEvent::touchUpInside);
    segmentView_->leftBtn()->setTitle("快速登录");
    segmentView_->rightBtn()->setTitle("其他账号登录");
  }
  return segmentView_;
}

const std::shared_ptr<BaseView>& LoginNaviController::container() {
  // The member is set before the rest is built, and later calls return the same card. The
  // agreement view is added here because `addLoginChild` anchors the tabs to it.
  if (container_) return container_;
  container_ = std::make_shared<BaseView>();
  container_->accessibilityIdentifier = "container";
  const auto self = weakSelf<LoginNaviController>();
  const auto& content = container_->contentView();
  if (hideFastLogin_) {
    container_->addSubTitleLabel();
    container_->subTitleLabel()->setText("账号登录");
    if (!appleLoginHidden()) {
      container_->addRightBtn();
      container_->rightBtn()->setTitle("注册账号");
      addTapTarget(*container_->rightBtn(), self, &LoginNaviController::registAction);
    }
  } else {
    const auto& segment = segmentView();
    content->addSubview(segment);
    // The switch starts 0 or 20 below the content's top and is 30 high, so it ends at 30 in
    // landscape and at 50 otherwise.
    const double top = container_->isLandscape() ? 0 : 20;
    segment->makeConstraints([&](ConstraintMaker& make) {
      make.top().equalToSuperview().offset(top);
      make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
      make.height().equalTo(30);
    });
  }
  container_->addCloseBtn();
  addTapTarget(*container_->closeBtn(), self, &LoginNaviController::cancelLogin);
  container_->addAgreementView();
  container_->agreementView()->agreeBtn()->accessibilityIdentifier = "agreeBtn";
  container_->addVersionLabel();
  return container_;
}

// Made on demand, so an opener can reach the tab and set its `passportId` before this page is
// shown.
const std::shared_ptr<PhoneLoginController>& LoginNaviController::phoneLoginVC() {
  if (!phoneLoginVC_) phoneLoginVC_ = std::make_shared<PhoneLoginController>();
  return phoneLoginVC_;
}

const std::shared_ptr<AccountLoginController>& LoginNaviController::accountLoginVC() {
  if (!accountLoginVC_) accountLoginVC_ = std::make_shared<AccountLoginController>();
  return accountLoginVC_;
}

void LoginNaviController::viewDidLoad() {
  BaseController::viewDidLoad();
  const auto& card = container();
  addCard(card);
  if (hideFastLogin_) {
    addLoginChild(accountLoginVC());
  } else {
    addLoginChild(phoneLoginVC());
    addLoginChild(accountLoginVC());
    // Runs the tap handler to set the first state: one tab visible, the other hidden. The left
    // button must carry tag 1 for the phone tab to be that one.
    switchLoginActionWithBtn(*segmentView()->leftBtn());
  }
  // Both tabs get the delegate, so the phone tab is made here even when it is not added to the
  // card. The pointer is weak because this page owns the tabs.
  const std::weak_ptr<AgreementDelegate> self = strongSelf<LoginNaviController>();
  phoneLoginVC()->delegate = self;
  accountLoginVC()->delegate = self;
}

void LoginNaviController::addLoginChild(const std::shared_ptr<BaseController>& tab) {
  addChildViewController(tab);
  const auto& card = container();
  const auto tabView = tab->view();
  // The constraints below place the view, so it must not also follow its superview's size.
  tabView->resizesWithSuperview = false;
  card->contentView()->addSubview(tabView);
  const bool hidden = hideFastLogin_;
  // With the switch above, a tab starts at 30 + 10 = 40 below the content's top in landscape and
  // at 50 + 20 = 70 otherwise. Under the subtitle there is no gap.
  const double gap = card->isLandscape() ? 10 : 20;
  // The two branches have different pointer types, so both are converted to the common base.
  const auto above = hidden ? std::shared_ptr<VeskPlatform::UIView>(card->subTitleLabel())
                            : std::shared_ptr<VeskPlatform::UIView>(segmentView());
  const auto& agreement = card->agreementView();
  tabView->makeConstraints([&](ConstraintMaker& make) {
    make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
    make.bottom().equalTo(agreement->anchor(LayoutAttribute::top));
    make.top().equalTo(above->anchor(LayoutAttribute::bottom)).offset(hidden ? 0 : gap);
  });
}

// Also called from `viewDidLoad`, so opening the page with both tabs records a tab step without a
// tap.
void LoginNaviController::switchLoginActionWithBtn(VeskPlatform::UIButton& button) {
  const bool phone = button.tag == 1;
  phoneLoginVC()->view()->hidden = !phone;
  accountLoginVC()->view()->hidden = phone;
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT,
                                   phone
                                       ? ThinkingStep(CHThinkingSteps::tq_login_show_sms_tab)
                                       : ThinkingStep(CHThinkingSteps::tq_login_show_passport_id));
}

void LoginNaviController::registAction() {
  // Without a navigation controller the tap does nothing.
  if (auto* navigation = navigationController()) {
    navigation->pushViewController(std::make_shared<RegistController>(), false);
  }
}

void LoginNaviController::keyboardShow(const VeskPlatform::Notification& notification) {
  VeskLogger::login().log(VeskPlatform::LogLevel::debug, "键盘即将出现");
  liftCardForKeyboard(container(), notification);
}

void LoginNaviController::keyboardHide(const VeskPlatform::Notification&) {
  VeskLogger::login().log(VeskPlatform::LogLevel::debug, "键盘即将隐藏");
  restCard(container());
}

bool LoginNaviController::isAgreementSelected() {
  return container()->agreementView()->agreeBtn()->isSelected();
}

// Sets the tick rather than toggling it, so agreeing twice leaves the box ticked.
void LoginNaviController::selectAgreement() {
  container()->agreementView()->agreeBtn()->setSelected(true);
}

}  // namespace VeskAPI
