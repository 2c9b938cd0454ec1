/*
 * Builds the reset-password form as one column of two input rows, a confirm button and a notice,
 * and handles the eye that hides or shows the password.
 */
#include "China/View/ResetPwdView.h"

#include "China/View/Base/ColumnLayout.h"
#include "China/View/Base/InputRow.h"
#include "China/View/Base/NoticeLabel.h"

namespace VeskAPI {

ResetPwdView::ResetPwdView(VeskPlatform::CGRect frame)
    : UIView(frame),
      pwdView_(makeInputRow(TextFieldType::password, "pwdView", "请设置8-32位（数字+英文）密码",
                            VeskPlatform::UIKeyboardType::asciiCapable)),
      captchaView_(makeInputRow(TextFieldType::code, "captchaView", "请输入短信验证码",
                                VeskPlatform::UIKeyboardType::phonePad)),
      submitBtn_(std::make_shared<CommonButton>(true)),
      tipLabel_(makeNoticeLabel(
          {{"当您使用本机号码一键登录并设置密码后，将无法继续使用本机号码一键登录功能，再次登录时"
            "可以选择使用本机号码(账号)+密码的形式进行登录",
            {"无法继续使用本机号码一键登录功能", "本机号码(账号)+密码"}}})) {
  pwdView_->textField()->secureTextEntry = true;
  pwdView_->rightBtn()->accessibilityIdentifier = "pwdView.rightBtn";
  submitBtn_->setTitle("确认设置");
  submitBtn_->accessibilityIdentifier = "submitBtn";
  addColumn(*this, superviewTop(),
            {{pwdView_, 10, 40}, {captchaView_, 10, 40}, {submitBtn_, 10, 40}, {tipLabel_, 10, 0}});
}

// The notice's wrap width follows this view's width, so it is set again on each layout pass, after
// the base class has done its part.
void ResetPwdView::layoutSubviews() {
  UIView::layoutSubviews();
  wrapNoticeAtWidthOf(*this, *tipLabel_);  // the notice wraps at the tab's width
}

void ResetPwdView::hidePassword(VeskPlatform::UIButton& eye) {
  // The flip comes first because the next line copies the new state into the field: going from
  // selected to unselected sets secureTextEntry to false.
  eye.setSelected(!eye.isSelected());
  pwdView_->textField()->secureTextEntry = eye.isSelected();
}

}  // namespace VeskAPI
