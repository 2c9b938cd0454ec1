#pragma once

#include <memory>
#include <string>

#include "China/Controller/BaseController.h"
#include "China/View/Base/BaseView.h"
#include "China/View/Base/CommonButton.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UILabel.h"

namespace VeskAPI {

// The China account-deletion page: shows the signed-in account and, on confirmation, asks
// Passport for the address of the account's deletion page and opens it in the browser, where the
// deletion itself happens. The page stays open whatever the answer and tells the game nothing; its
// close button closes the SDK's pages. Every confirmation sends a new request.
//
// Created per call of accountDelete (only for a signed-in player) with std::make_shared and shown
// with VeskViewController::present. Main thread.
class AccountDeleteController : public BaseController {
 public:
  std::string typeName() const override { return "AccountDeleteController"; }

  // Made on first use: the card subtitled "注销账号" with its close button, the tip, the account
  // as it was when the label was made, and the confirm button.
  const std::shared_ptr<BaseView>& deleteView();
  const std::shared_ptr<VeskPlatform::UILabel>& tipLabel();
  const std::shared_ptr<VeskPlatform::UILabel>& accountLabel();
  const std::shared_ptr<CommonButton>& submitBtn();

  // Lays the card out. The page has no text fields, so it does not listen for the keyboard.
  void viewDidLoad() override;

  // Asks for the deletion page's address and opens it when it is a web address.
  void submitAction(VeskPlatform::UIControl& sender);

 private:
  void closeAction(VeskPlatform::UIControl&) { closeSDKView(); }

  std::shared_ptr<BaseView> deleteView_;
  std::shared_ptr<VeskPlatform::UILabel> tipLabel_;
  std::shared_ptr<VeskPlatform::UILabel> accountLabel_;
  std::shared_ptr<CommonButton> submitBtn_;
};

}  // namespace VeskAPI
