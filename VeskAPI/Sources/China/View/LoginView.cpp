/*
 * Builds the phone login tab entirely in its constructor: the controls are created in the
 * initializer list, styled in the body and then handed to addColumn in top-to-bottom order. Only
 * the Apple button is made through its accessor, which the column list calls.
 */
#include "China/View/LoginView.h"

#include "China/Controller/BaseController.h"
#include "China/View/Base/ColumnLayout.h"
#include "China/View/Base/InputRow.h"
#include "China/View/Base/PageColors.h"

namespace VeskAPI {

using VeskPlatform::UIKeyboardType;

LoginView::LoginView(VeskPlatform::CGRect frame)
    : UIView(frame),
      phoneField_(makeInputRow(TextFieldType::normal, "phoneField", "请输入手机号",
                               UIKeyboardType::phonePad)),
      codeField_(
          makeInputRow(TextFieldType::code, "codeField", "请输入验证码", UIKeyboardType::phonePad)),
      desLabel_(std::make_shared<VeskPlatform::UILabel>()),
      loginBtn_(std::make_shared<CommonButton>()),
      orLine_(std::make_shared<OrLine>()) {
  codeField_->codeBtn()->accessibilityIdentifier = "codeBtn";
  desLabel_->setText("使用未注册过的 VARLOSK通行证 的手机号进行验证码登录，将会视为注册新账号");
  desLabel_->font = VeskPlatform::UIFont::systemFont(9);
  desLabel_->textColor = kHintColor();
  loginBtn_->setTitle("登录");
  loginBtn_->accessibilityIdentifier = "loginBtn";

  // The value goes into both the login button's row and the "or" line's row: 10 in landscape, 30
  // otherwise. It is read once, so an existing view keeps its spacing.
  const double gap = isLandscapeLayout() ? 10 : 30;
  addColumn(*this, superviewTop(),
            {{phoneField_, 0, 35},
             {codeField_, 10, 35},
             {desLabel_, 10, 10},
             {loginBtn_, gap, 35},
             {orLine_, 5, gap},
             {appleLoginBtn(), 5, 35}});
}

// The constructor's column makes the first call; later calls return that same button.
const std::shared_ptr<ASAuthorizationAppleIDButton>& LoginView::appleLoginBtn() {
  if (!appleLoginBtn_) appleLoginBtn_ = makeAppleLoginBtn();
  return appleLoginBtn_;
}

}  // namespace VeskAPI
