/*
 * Builds the account tab's controls as one vertical chain of constraints and routes their taps.
 * The constructor makes the controls, picks the bottom button and lays everything out; connect()
 * comes afterwards, once a shared_ptr owns the view. The remembered accounts are not stored here:
 * their number is read from CHAccountService each time the list is sized. Code that changes the
 * history while the list is open therefore has to call reloadHistoryList() to bring its height and
 * rows up to date.
 */
#include "China/View/AccountLoginView.h"

#include "China/CHAccountService.h"
#include "China/Controller/AccountLoginController.h"
#include "China/Controller/BaseController.h"
#include "China/Controller/PageActions.h"
#include "China/View/Base/PageColors.h"
#include "VeskAPI/ConfigModel.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;
using VeskPlatform::UIButton;
using VeskPlatform::UIControlEvent;

namespace {

// The Apple button takes the bottom slot only when the quick login is hidden and Apple login is
// not.
bool appleLoginChosen() {
  // Without a configuration the result is false, so the register button takes the slot.
  const auto config = configModel();
  return config && config->hide_fast_login && !config->hide_apple_login;
}

std::shared_ptr<UIButton> smallTextButton(const std::string& title, const std::string& name) {
  auto button = std::make_shared<UIButton>();
  button->accessibilityIdentifier = name;
  button->setTitle(title);
  button->setTitleColor(kTextColor());
  button->titleFont = VeskPlatform::UIFont::boldSystemFont(12);
  return button;
}

}  // namespace

// Both choices are read once into const members, so a configuration that arrives later changes
// neither the layout nor the bottom button of a view already made.
AccountLoginView::AccountLoginView()
    : landscape_(isLandscapeLayout()),
      showsAppleLogin_(appleLoginChosen()),
      accountField_(std::make_shared<TextFieldView>(TextFieldType::select)),
      listView_(std::make_shared<HistoryListView>()),
      passwordField_(std::make_shared<TextFieldView>(TextFieldType::password)),
      resignBtn_(smallTextButton("注销账号", "resignBtn")),
      forgetPasswordBtn_(smallTextButton("忘记密码", "forgetPasswordBtn")),
      loginBtn_(std::make_shared<CommonButton>(true)),
      orLine_(std::make_shared<OrLine>()) {
  accountField_->setPlaceholder("请输入手机号/邮箱");
  accountField_->textField()->accessibilityIdentifier = "accountField";
  accountField_->textField()->keyboardType = VeskPlatform::UIKeyboardType::asciiCapable;
  accountField_->rightBtn()->accessibilityIdentifier = "accountField.rightBtn";
  passwordField_->setPlaceholder("请输入密码");
  passwordField_->textField()->accessibilityIdentifier = "passwordField";
  passwordField_->rightBtn()->accessibilityIdentifier = "passwordField.rightBtn";
  loginBtn_->setTitle("登录");
  loginBtn_->accessibilityIdentifier = "loginBtn";
  listView_->accessibilityIdentifier = "listView";
  listView_->hidden = true;

  // Only the chosen accessor is called, so the other button's pointer stays null, and connect()
  // uses that to tell which one to wire. The explicit conversion gives both branches the common
  // type shared_ptr<UIButton>.
  const std::shared_ptr<UIButton> bottom =
      showsAppleLogin_ ? std::shared_ptr<UIButton>(appleLoginBtn()) : registBtn();
  addSubview(accountField_);
  addSubview(passwordField_);
  addSubview(resignBtn_);
  addSubview(forgetPasswordBtn_);
  addSubview(loginBtn_);
  addSubview(orLine_);
  addSubview(bottom);
  // Last, so the open list covers the controls under the account row.
  addSubview(listView_);
  // Runs after the controls have been added, because the constraints refer to the superview and to
  // sibling views.
  layoutControls(bottom);
}

const std::shared_ptr<CommonButton>& AccountLoginView::registBtn() {
  if (!registBtn_) {
    registBtn_ = std::make_shared<CommonButton>(false);
    registBtn_->setTitle("新账号注册");
    registBtn_->accessibilityIdentifier = "registBtn";
  }
  return registBtn_;
}

const std::shared_ptr<ASAuthorizationAppleIDButton>& AccountLoginView::appleLoginBtn() {
  if (!appleLoginBtn_) appleLoginBtn_ = makeAppleLoginBtn();
  return appleLoginBtn_;
}

// Each row hangs from the bottom of the one above, and nothing is tied to the view's own bottom
// edge, so the stack has a fixed height. In portrait that is 35+10+35+35+15+35+5+30+5+35 = 240
// points, in landscape 205, as the gap above the login button goes and the "or" line shrinks to
// 10. A shorter area would be overrun.
void AccountLoginView::layoutControls(const std::shared_ptr<UIButton>& bottom) {
  const bool landscape = landscape_;
  accountField_->makeConstraints([](ConstraintMaker& make) {
    make.attributes({LayoutAttribute::left, LayoutAttribute::right, LayoutAttribute::top})
        .equalToSuperview();
    make.height().equalTo(kRowHeight);
  });
  passwordField_->makeConstraints([&](ConstraintMaker& make) {
    make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
    make.top().equalTo(accountField_->anchor(LayoutAttribute::bottom)).offset(10);
    make.height().equalTo(kRowHeight);
  });
  resignBtn_->makeConstraints([&](ConstraintMaker& make) {
    make.left().equalToSuperview();
    make.top().equalTo(passwordField_->anchor(LayoutAttribute::bottom));
    make.size(100, 35);
  });
  forgetPasswordBtn_->makeConstraints([&](ConstraintMaker& make) {
    make.right().equalToSuperview();
    make.top().equalTo(passwordField_->anchor(LayoutAttribute::bottom));
    make.size(100, 35);
  });
  loginBtn_->makeConstraints([&](ConstraintMaker& make) {
    make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
    // Either text button could serve as the anchor here: both start at the password row's bottom
    // and are 35 high.
    make.top().equalTo(resignBtn_->anchor(LayoutAttribute::bottom)).offset(landscape ? 0 : 15);
    make.height().equalTo(kRowHeight);
  });
  orLine_->makeConstraints([&](ConstraintMaker& make) {
    make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
    make.top().equalTo(loginBtn_->anchor(LayoutAttribute::bottom)).offset(5);
    make.height().equalTo(landscape ? 10 : 30);
  });
  bottom->makeConstraints([&](ConstraintMaker& make) {
    make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
    make.top().equalTo(orLine_->anchor(LayoutAttribute::bottom)).offset(5);
    make.height().equalTo(kRowHeight);
  });
  // The list gets its first constraints there, since its height depends on the number of accounts.
  reloadHistoryList();
}

// Needs a view owned by a shared_ptr: shared_from_this() throws std::bad_weak_ptr otherwise. That
// is also why the arrow cannot be wired in the constructor.
void AccountLoginView::connect(const std::shared_ptr<AccountLoginController>& page) {
  const std::weak_ptr<AccountLoginController> target = page;
  addTapTarget(*loginBtn_, target, &AccountLoginController::loginAction);
  addTapTarget(*resignBtn_, target, &AccountLoginController::deleteAction);
  addTapTarget(*forgetPasswordBtn_, target, &AccountLoginController::forgetPwdAction);
  // Wires the bottom buttons that exist by now; one first made through its accessor after this
  // call gets no action.
  if (registBtn_) addTapTarget(*registBtn_, target, &AccountLoginController::registAction);
  if (appleLoginBtn_) addTapTarget(*appleLoginBtn_, target, &AccountLoginController::appleLogin);
  passwordField_->rightBtn()->addTarget(target, &AccountLoginController::hidePasswordWithBtn,
                                        UIControlEvent::touchUpInside);
  const auto self = std::static_pointer_cast<AccountLoginView>(shared_from_this());
  accountField_->rightBtn()->addTarget(std::weak_ptr<AccountLoginView>(self),
                                       &AccountLoginView::clickHistoryListActionWithBtn,
                                       UIControlEvent::touchUpInside);
  listView_->delegate = std::weak_ptr<HistoryListViewDelegate>(page);
}

// The arrow's selected state is the record of whether the list is open, and the list's visibility
// is derived from it after the flip. Code that hides the list by itself should clear the arrow's
// selection too, or the next tap only deselects the arrow and the list stays hidden.
void AccountLoginView::clickHistoryListActionWithBtn(UIButton& arrow) {
  arrow.setSelected(!arrow.isSelected());
  listView_->hidden = !arrow.isSelected();
  reloadHistoryList();
}

void AccountLoginView::reloadHistoryList() {
  const auto count = CHAccountService::shared().historyUserCount();
  const auto& field = accountField_;
  // Remade rather than added to, so the height for the former count goes away instead of
  // conflicting with the new one. Three accounts give 3 * 35 = 105 points, none gives a height of
  // 0. The table inside sets its own rowHeight to 35, so that value and kRowHeight must change
  // together.
  listView_->remakeConstraints([&](ConstraintMaker& make) {
    make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalTo(field);
    make.top().equalTo(field->anchor(LayoutAttribute::bottom));
    make.height().equalTo(kRowHeight * static_cast<double>(count));
  });
  listView_->tableview()->reloadData();
  setNeedsLayout();
}

}  // namespace VeskAPI
