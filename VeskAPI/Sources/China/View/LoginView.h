#pragma once

#include <memory>
#include <string>

#include "China/View/ASAuthorizationAppleIDButton.h"
#include "China/View/Base/CommonButton.h"
#include "China/View/Base/OrLine.h"
#include "China/View/Base/TextFieldView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIView.h"

namespace VeskAPI {

// The phone tab's controls, stacked from the top of the area the login container gives it: the
// phone row, the SMS-code row with its code button, a line telling that an unregistered number is
// registered on the way, the login button, the "or" line and Sign in with Apple. The gaps around
// the "or" line follow the orientation chosen by the configuration when the view is made.
//
// The view holds no logic: its page wires the buttons. Made in code only, with std::make_shared.
// Main thread only.
class LoginView : public VeskPlatform::UIView {
 public:
  explicit LoginView(VeskPlatform::CGRect frame = {});
  std::string typeName() const override { return "LoginView"; }

  const std::shared_ptr<TextFieldView>& phoneField() const { return phoneField_; }
  const std::shared_ptr<TextFieldView>& codeField() const { return codeField_; }  // "获取验证码"
  const std::shared_ptr<VeskPlatform::UILabel>& desLabel() const { return desLabel_; }
  const std::shared_ptr<CommonButton>& loginBtn() const { return loginBtn_; }  // "登录"
  const std::shared_ptr<OrLine>& orLine() const { return orLine_; }
  const std::shared_ptr<ASAuthorizationAppleIDButton>& appleLoginBtn();

 private:
  std::shared_ptr<TextFieldView> phoneField_;
  std::shared_ptr<TextFieldView> codeField_;
  std::shared_ptr<VeskPlatform::UILabel> desLabel_;
  std::shared_ptr<CommonButton> loginBtn_;
  std::shared_ptr<OrLine> orLine_;
  std::shared_ptr<ASAuthorizationAppleIDButton> appleLoginBtn_;
};

}  // namespace VeskAPI
