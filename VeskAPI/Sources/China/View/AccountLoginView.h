#pragma once

#include <memory>
#include <string>

#include "China/View/ASAuthorizationAppleIDButton.h"
#include "China/View/Base/CommonButton.h"
#include "China/View/Base/HistoryListView.h"
#include "China/View/Base/OrLine.h"
#include "China/View/Base/TextFieldView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIView.h"

namespace VeskAPI {

class AccountLoginController;

// The account tab's controls, stacked from the top of the area the login container gives it:
// account row (with the arrow that opens the remembered accounts), password row (with the eye),
// "注销账号" and "忘记密码" side by side, the login button, the "or" line and one bottom button:
// Sign in with Apple when the configuration hides the quick login but not Apple login, else
// "新账号注册". The remembered-accounts list hangs under the account row, over the controls
// below it, one 35-point row per account. The layout (landscape or portrait) and the bottom
// button are chosen from the configuration when the view is made.
//
// The view holds no login logic: connect() hands the controls' taps to the page. Make it with
// std::make_shared. Main thread only.
class AccountLoginView : public VeskPlatform::UIView {
 public:
  static constexpr double kRowHeight = 35;

  AccountLoginView();
  std::string typeName() const override { return "AccountLoginView"; }

  // The controls, made with the view.
  const std::shared_ptr<TextFieldView>& accountField() const { return accountField_; }
  const std::shared_ptr<HistoryListView>& listView() const { return listView_; }
  const std::shared_ptr<TextFieldView>& passwordField() const { return passwordField_; }
  const std::shared_ptr<VeskPlatform::UIButton>& resignBtn() const { return resignBtn_; }
  const std::shared_ptr<VeskPlatform::UIButton>& forgetPasswordBtn() const {
    return forgetPasswordBtn_;
  }
  const std::shared_ptr<CommonButton>& loginBtn() const { return loginBtn_; }
  const std::shared_ptr<OrLine>& orLine() const { return orLine_; }
  // Made on first access; only the one in the bottom slot is in the view.
  const std::shared_ptr<CommonButton>& registBtn();
  const std::shared_ptr<ASAuthorizationAppleIDButton>& appleLoginBtn();
  // Whether the bottom slot holds the Apple button (else the register button).
  bool showsAppleLogin() const { return showsAppleLogin_; }

  // Sends the controls' taps to `page` (held weakly) and makes it the list's delegate; the arrow
  // toggles the list here.
  void connect(const std::shared_ptr<AccountLoginController>& page);

  // The arrow: flips its selected state, shows the list while it is selected, sizes the list to
  // the remembered accounts as they are now and reloads it.
  void clickHistoryListActionWithBtn(VeskPlatform::UIButton& arrow);
  // Sizes the list to the remembered accounts as they are now and reloads it; it stays open or
  // closed as it is.
  void reloadHistoryList();

 private:
  void layoutControls(const std::shared_ptr<VeskPlatform::UIButton>& bottom);

  const bool landscape_;
  const bool showsAppleLogin_;
  std::shared_ptr<TextFieldView> accountField_;
  std::shared_ptr<HistoryListView> listView_;
  std::shared_ptr<TextFieldView> passwordField_;
  std::shared_ptr<VeskPlatform::UIButton> resignBtn_;
  std::shared_ptr<VeskPlatform::UIButton> forgetPasswordBtn_;
  std::shared_ptr<CommonButton> loginBtn_;
  std::shared_ptr<OrLine> orLine_;
  std::shared_ptr<CommonButton> registBtn_;
  std::shared_ptr<ASAuthorizationAppleIDButton> appleLoginBtn_;
};

}  // namespace VeskAPI
