/*
 * Lets the player choose a remembered account and log in with its token. The arrow button's
 * selected state is the open or closed state of the list, and both the arrow and a picked row
 * change it through clickHistoryListActionWithBtn. Rows are plain indexes into the history held by
 * CHAccountService, so the table must be reloaded whenever that history changes. A pick is kept
 * twice: its passport id as text in the field, which loginAction checks, and its record in
 * selectUser_, which the token login uses.
 */
#include "China/Controller/ChangeAccountController.h"

#include "China/CHAccountService.h"
#include "China/Controller/LoginNaviController.h"
#include "China/VeskViewController.h"
#include "Support/CHVerifyUtil.h"
#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/VeskHUD.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;
using VeskPlatform::UIControlEvent;

namespace {

// Height of the account field and of each row of the list.
constexpr double kRowHeight = 35;

// A plain step leaves code and msg empty; a failed check fills them in.
void trackStep(const ThinkingStep& step, std::optional<nlohmann::json> code = std::nullopt,
               std::optional<std::string> msg = std::nullopt) {
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT, step, std::move(code),
                                   std::move(msg));
}

}  // namespace

// Made on first use, like the page's other controls. Wiring the button needs a weak reference to
// this page, so the first call must come after the page is owned by a shared_ptr, never from a
// constructor.
const std::shared_ptr<BaseView>& ChangeAccountController::sdkView() {
  if (!sdkView_) {
    sdkView_ = std::make_shared<BaseView>(
        VeskPlatform::CGRect{0, 0, double(kSDKViewWidth), double(kSDKViewHeight)});
    sdkView_->accessibilityIdentifier = "sdkView";
    sdkView_->subTitleLabel()->setText("切换账号");
    sdkView_->addSubTitleLabel();
    sdkView_->addRightBtn();
    sdkView_->addAgreementView();
    sdkView_->rightBtn()->addTarget(weakSelf<ChangeAccountController>(),
                                    &ChangeAccountController::backToLogin,
                                    UIControlEvent::touchUpInside);
  }
  return sdkView_;
}

const std::shared_ptr<TextFieldView>& ChangeAccountController::selectField() {
  if (!selectField_) {
    selectField_ = std::make_shared<TextFieldView>(TextFieldType::select);
    selectField_->setPlaceholder("请选择需要登录的账号");
    const auto& field = selectField_->textField();
    field->accessibilityIdentifier = "selectField";
    field->userInteractionEnabled = false;  // shows the pick; the player cannot type
    const auto& arrow = selectField_->rightBtn();
    arrow->accessibilityIdentifier = "historyBtn";
    arrow->addTarget(weakSelf<ChangeAccountController>(),
                     &ChangeAccountController::clickHistoryListActionWithBtn,
                     UIControlEvent::touchUpInside);
  }
  return selectField_;
}

const std::shared_ptr<HistoryListView>& ChangeAccountController::listView() {
  if (!listView_) {
    listView_ = std::make_shared<HistoryListView>();
    listView_->accessibilityIdentifier = "listView";
    listView_->hidden = true;
    // The list holds its delegate weakly, as the page owns the list; a strong reference would keep
    // both alive.
    listView_->delegate = std::weak_ptr<HistoryListViewDelegate>(
        std::static_pointer_cast<HistoryListViewDelegate>(strongSelf<ChangeAccountController>()));
  }
  return listView_;
}

const std::shared_ptr<CommonButton>& ChangeAccountController::loginBtn() {
  if (!loginBtn_) {
    loginBtn_ = std::make_shared<CommonButton>(true);
    loginBtn_->accessibilityIdentifier = "loginBtn";
    loginBtn_->setTitle("登录");
    loginBtn_->addTarget(weakSelf<ChangeAccountController>(), &ChangeAccountController::loginAction,
                         UIControlEvent::touchUpInside);
  }
  return loginBtn_;
}

void ChangeAccountController::viewDidLoad() {
  BaseController::viewDidLoad();
  trackStep(CHThinkingSteps::tq_user_page_open);

  const auto& card = sdkView();
  addCard(card);

  // In this order, so the open list lies over the login button.
  const auto& content = card->contentView();
  const auto& field = selectField();
  const auto& button = loginBtn();
  content->addSubview(field);
  content->addSubview(button);
  content->addSubview(listView());

  const auto& subtitle = card->subTitleLabel();
  field->makeConstraints([&](ConstraintMaker& make) {
    make.top().equalTo(subtitle->anchor(LayoutAttribute::bottom));
    make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
    make.height().equalTo(kRowHeight);
  });
  const auto& agreement = card->agreementView();
  button->makeConstraints([&](ConstraintMaker& make) {
    // The negative offset moves up: the button's bottom edge sits 20 points above the agreement
    // line.
    make.bottom().equalTo(agreement->anchor(LayoutAttribute::top)).offset(-20);
    make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
    make.centerX().equalToSuperview();
  });
  // The list is laid out by the arrow, at its first tap.
}

void ChangeAccountController::clickHistoryListActionWithBtn(VeskPlatform::UIButton& btn) {
  trackStep(CHThinkingSteps::tq_user_do_chose_history);
  // The flip comes first, because the hidden flag below is read from the new state: a first tap
  // selects the arrow and shows the list, a second one hides it.
  btn.setSelected(!btn.isSelected());
  const auto& list = listView();
  list->hidden = !btn.isSelected();
  // One row for each remembered account: three accounts give 35 * 3 = 105, and an empty history
  // gives a list of height 0.
  const double height = kRowHeight * double(CHAccountService::shared().historyUserCount());
  const auto& field = selectField();
  // This runs at every tap, so the earlier constraints are replaced; adding to them would leave an
  // old height competing with the new one after the history changed.
  list->remakeConstraints([&](ConstraintMaker& make) {
    make.top().equalTo(field->anchor(LayoutAttribute::bottom));
    make.left().equalTo(field->anchor(LayoutAttribute::left));
    make.right().equalTo(field->anchor(LayoutAttribute::right));
    make.height().equalTo(height);
  });
  list->tableview()->reloadData();
}

void ChangeAccountController::didSelectRowAtIndexWithIndex(std::size_t index) {
  auto picked = CHAccountService::shared().historyUser(index);
  // No entry for this row: the earlier pick, the field and the open list stay as they are.
  if (!picked) return;
  trackStep(CHThinkingSteps::tq_user_do_chose_one_history);
  selectUser_ = std::move(picked);
  selectField()->textField()->setText(selectUser_->passportID());
  // A row can be tapped only while the list is open, so the arrow is selected and this flip closes
  // the list. The arrow's own tracking step is sent again along the way.
  clickHistoryListActionWithBtn(*selectField()->rightBtn());
}

void ChangeAccountController::deleteOneAtIndexWithIndex(std::size_t index) {
  auto& accounts = CHAccountService::shared();
  // With three entries the valid rows are 0 to 2; row 3 stops here.
  if (index >= accounts.historyUserCount()) return;
  // The list keeps its height, and the pick its entry, until the arrow is tapped again.
  accounts.removeHistoryUser(index);
  // Rows after the deleted one move up by one. Without the reload the table would still show the
  // old order, and a tap would pick or delete a different account from the one displayed.
  listView()->tableview()->reloadData();
}

void ChangeAccountController::loginAction(VeskPlatform::UIButton&) {
  trackStep(CHThinkingSteps::tq_user_do_login);
  // The text checked is the picked passport id. This comes before the agreement box, so a player
  // who has done neither is told about the account first.
  const auto check = CHVerifyUtil::verifyAccount(selectField()->textField()->text(), false);
  if (!check.valid) {
    VeskHUD::toast(check.message);
    trackStep(CHThinkingSteps::tq_login_do_login_error,
              check.code ? std::optional<nlohmann::json>(*check.code) : std::nullopt,
              check.logDescription);
    return;
  }
  // An unticked box ends the attempt with a toast only; no error step is tracked, unlike a failed
  // account check.
  if (!sdkView()->agreementView()->agreeBtn()->isSelected()) {
    VeskHUD::toast("请认真阅读【用户使用协议和隐私政策】后勾选");
    return;
  }
  // The field only ever shows a pick, so a valid account means one was made.
  if (selectUser_) CHAccountService::shared().tokenLogin(selectUser_);
}

void ChangeAccountController::backToLogin(VeskPlatform::UIButton&) {
  // Closing takes the page off its navigation controller, which may have been its last owner; the
  // reference lasts until the new login page has been presented.
  const auto keep = shared_from_this();
  closeSDKView();
  VeskViewController::present(std::make_shared<LoginNaviController>());
}

}  // namespace VeskAPI
