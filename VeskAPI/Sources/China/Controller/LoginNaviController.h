#pragma once

#include <memory>
#include <optional>
#include <string>

#include "China/Controller/AccountLoginController.h"
#include "China/Controller/AgreementDelegate.h"
#include "China/Controller/BaseController.h"
#include "China/Controller/PhoneLoginController.h"
#include "China/View/Base/BaseView.h"
#include "China/View/Base/SegmentView.h"
#include "platform/uikit/UIButton.h"

namespace VeskAPI {

// Whether the configuration hides the quick (phone) login: the login page then has the account
// tab alone.
bool quickLoginHidden();

// The China login page for players who do not use the carrier one-click login: one card in the
// middle of the game's screen holding the phone tab ("快速登录") and the account tab
// ("其他账号登录") under a two-tab switch, or, when the configuration hides the quick login, the
// account tab alone under the subtitle "账号登录" with a "注册账号" button (unless Apple login is
// hidden too). Below the tabs the agreement line with its consent box, which the tabs read and
// tick through this page (their AgreementDelegate); the close button cancels the login. The card
// moves up by half the keyboard's height while the keyboard is up.
//
// Shown with VeskViewController::present or pushed on the SDK's navigation controller. Make it
// with std::make_shared. Main thread only.
class LoginNaviController : public BaseController, public AgreementDelegate {
 public:
  std::string typeName() const override { return "LoginNaviController"; }

  // An opener's passport id for the phone tab; this page does not read it.
  std::optional<std::string> passportId;

  // Each made on first access.
  const std::shared_ptr<SegmentView>& segmentView();
  const std::shared_ptr<BaseView>& container();
  const std::shared_ptr<PhoneLoginController>& phoneLoginVC();
  const std::shared_ptr<AccountLoginController>& accountLoginVC();

  // Places the card and the tabs; with both tabs the phone tab shows first.
  void viewDidLoad() override;

  // Makes `tab` a child shown in the card between the switch (or subtitle) and the agreement line.
  void addLoginChild(const std::shared_ptr<BaseController>& tab);
  // A tap on a switch button: tag 1 shows the phone tab, any other the account tab; tracked.
  void switchLoginActionWithBtn(VeskPlatform::UIButton& button);
  // Pushes the registration page.
  void registAction();

  // The card rises by half the keyboard's height, and comes back, over 0.2 s.
  void keyboardShow(const VeskPlatform::Notification& notification) override;
  void keyboardHide(const VeskPlatform::Notification& notification) override;

  bool isAgreementSelected() override;
  void selectAgreement() override;

 private:
  // Fixed when the page is made, like its card size.
  const bool hideFastLogin_ = quickLoginHidden();
  std::shared_ptr<SegmentView> segmentView_;
  std::shared_ptr<BaseView> container_;
  std::shared_ptr<PhoneLoginController> phoneLoginVC_;
  std::shared_ptr<AccountLoginController> accountLoginVC_;
};

}  // namespace VeskAPI
