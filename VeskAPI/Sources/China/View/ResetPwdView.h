#pragma once

#include <memory>
#include <string>

#include "China/View/Base/CommonButton.h"
#include "China/View/Base/TextFieldView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIView.h"

namespace VeskAPI {

// The reset-password tab's controls, top to bottom across the tab: the new password (hidden,
// with its eye), the SMS code with its code button, the confirm button and a notice on what a
// password means for one-click login. The eye belongs to the view; its page wires the other
// buttons. Made in code only, with std::make_shared. Main thread only.
class ResetPwdView : public VeskPlatform::UIView {
 public:
  explicit ResetPwdView(VeskPlatform::CGRect frame = {});
  std::string typeName() const override { return "ResetPwdView"; }

  const std::shared_ptr<TextFieldView>& pwdView() const { return pwdView_; }
  const std::shared_ptr<TextFieldView>& captchaView() const { return captchaView_; }
  const std::shared_ptr<CommonButton>& submitBtn() const { return submitBtn_; }  // "确认设置"
  const std::shared_ptr<VeskPlatform::UILabel>& tipLabel() const { return tipLabel_; }

  // The eye: flips its selected state; the password shows while the eye is not selected. It
  // starts unselected over a hidden password, so the first tap only changes its image.
  void hidePassword(VeskPlatform::UIButton& eye);
  void layoutSubviews() override;

 private:
  std::shared_ptr<TextFieldView> pwdView_;
  std::shared_ptr<TextFieldView> captchaView_;
  std::shared_ptr<CommonButton> submitBtn_;
  std::shared_ptr<VeskPlatform::UILabel> tipLabel_;
};

}  // namespace VeskAPI
