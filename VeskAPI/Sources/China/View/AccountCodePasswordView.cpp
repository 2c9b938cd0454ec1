/*
 * Builds a form with an account, a code, two password rows and a submit button, stacked under the
 * subtitle. Each control is made by its accessor on first use and then kept, so the constructor,
 * which lays out the whole column, already creates them all. Nothing here checks the input or
 * compares the passwords; that is left to whoever uses the fields.
 */
#include "China/View/AccountCodePasswordView.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;

namespace {

// A row of the given kind whose text field carries `name` for tests and scripts.
std::shared_ptr<TextFieldView> makeRow(TextFieldType type, const char* name) {
  auto row = std::make_shared<TextFieldView>(type);
  row->textField()->accessibilityIdentifier = name;
  return row;
}

// A secret row: what is typed shows as bullets only.
std::shared_ptr<TextFieldView> makePasswordRow(const char* name, const char* placeholder) {
  auto row = makeRow(TextFieldType::normal, name);
  row->setPlaceholder(placeholder);
  row->textField()->secureTextEntry = true;
  return row;
}

}  // namespace

AccountCodePasswordView::AccountCodePasswordView(VeskPlatform::CGRect frame) : BaseView(frame) {
  setupSubviews();
}

const std::shared_ptr<TextFieldView>& AccountCodePasswordView::accountField() {
  // The one row here that gets no placeholder.
  if (!accountField_) accountField_ = makeRow(TextFieldType::normal, "accountField");
  return accountField_;
}

const std::shared_ptr<TextFieldView>& AccountCodePasswordView::codeField() {
  if (!codeField_) {
    codeField_ = makeRow(TextFieldType::code, "codeField");
    codeField_->codeBtn()->accessibilityIdentifier = "codeBtn";
    codeField_->setPlaceholder("请输入验证码");
  }
  return codeField_;
}

const std::shared_ptr<TextFieldView>& AccountCodePasswordView::pwdField() {
  if (!pwdField_) pwdField_ = makePasswordRow("pwdField", "请设置8-32位（数字+英文）密码");
  return pwdField_;
}

const std::shared_ptr<TextFieldView>& AccountCodePasswordView::pwdField2() {
  if (!pwdField2_) pwdField2_ = makePasswordRow("pwdField2", "请重新输入密码");
  return pwdField2_;
}

const std::shared_ptr<CommonButton>& AccountCodePasswordView::submitBtn() {
  if (!submitBtn_) {
    submitBtn_ = std::make_shared<CommonButton>(true);
    submitBtn_->accessibilityIdentifier = "submitBtn";
    submitBtn_->setTitle("确定提交");
  }
  return submitBtn_;
}

void AccountCodePasswordView::setupSubviews() {
  addSubTitleLabel();
  addRightBtn();
  // The array fixes the order from top to bottom. All controls are added to the content view
  // before any is constrained, because equalToSuperview needs a superview.
  const std::shared_ptr<VeskPlatform::UIView> column[] = {accountField(), codeField(), pwdField(),
                                                          pwdField2(), submitBtn()};
  const auto& content = contentView();
  for (const auto& control : column) content->addSubview(control);
  addAgreementView();

  // Each control spans the content view, 35 high; the first sits right under the subtitle, the
  // others 10 below the one before.
  VeskPlatform::LayoutAnchor above = subTitleLabel()->anchor(LayoutAttribute::bottom);
  double gap = 0;
  // Measured from the subtitle's bottom, the tops fall at 0, 45, 90, 135 and 180, and the submit
  // button ends at 215. The block reads above and gap by reference, so it has to run within
  // makeConstraints, before both move on to the next control.
  for (const auto& control : column) {
    control->makeConstraints([&](ConstraintMaker& make) {
      make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
      make.top().equalTo(above).offset(gap);
      make.height().equalTo(35);
    });
    above = control->anchor(LayoutAttribute::bottom);
    gap = 10;
  }
}

}  // namespace VeskAPI
