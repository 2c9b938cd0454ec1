// Every control a player can touch on the China account screens has a name of its own on the
// screen it is shown on (its accessibility identifier), so that a script or an assistive tool can
// reach each one: buttons, check boxes, text fields, and the rows of the remembered-accounts list
// with their delete buttons.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "China/Controller/AccountDeleteController.h"
#include "China/Controller/LoginNaviController.h"
#include "China/Controller/OneClickLoginController.h"
#include "China/Controller/OneClickPwdLoginController.h"
#include "China/Controller/RealNameController.h"
#include "China/VeskViewController.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/DaduDID.h"
#include "platform/uikit/UITableView.h"
#include "screens/ScreenTestSupport.h"

namespace {

using VeskPlatform::UIView;
using VeskPlatform::UIViewController;

class ControlNamesTest : public VeskTesting::ChinaScreenTest {
 protected:
  // The name of the page shown on top: a prompt presented over the pages, else the top page.
  std::string shownPage() const {
    if (auto* presented = VeskPlatform::ViewFinder::presentedOnTop(*root)) {
      return presented->typeName();
    }
    return topPage() ? topPage()->typeName() : "";
  }

  // What a player can touch on the shown screen: its visible controls and list rows.
  std::vector<std::shared_ptr<UIView>> touchable() const {
    std::vector<std::shared_ptr<UIView>> out;
    for (const auto& view : VeskPlatform::ViewFinder::all(shown())) {
      if (std::dynamic_pointer_cast<VeskPlatform::UIControl>(view) ||
          std::dynamic_pointer_cast<VeskPlatform::UITableViewCell>(view)) {
        out.push_back(view);
      }
    }
    return out;
  }

  static std::string describe(const UIView& view) {
    const std::string text = VeskPlatform::ViewFinder::textOf(view);
    return view.typeName() + (text.empty() ? "" : " \"" + text + "\"");
  }
};

TEST_F(ControlNamesTest, EveryControlOnEveryScreenHasANameOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(begin());
  // Two remembered accounts, so the lists have rows.
  for (const char* passportId : {"13800138020", "13800138021"}) {
    VeskEmulator::PassportAccount account;
    account.passportId = account.phone = passportId;
    emulator.addAccount(account);
    auto entry = std::make_shared<VeskAPI::CHUserModel>();
    entry->setPassportID(passportId);
    entry->setToken(emulator.tokenFor(passportId).value_or(""));
    accounts().addHistoryUser(entry);
  }
  VeskEmulator::PassportAccount unbound;
  unbound.passportId = unbound.email = "player@example.com";
  unbound.accountType = 1;
  unbound.forceBindPhone = true;
  emulator.addAccount(unbound);

  const auto present = [](std::shared_ptr<UIViewController> page) {
    VeskAPI::VeskViewController::present(std::move(page));
    VeskPlatform::MainQueue::shared().runUntilIdle();
  };
  const auto tokenLogin = [&](const std::string& passportId, const std::string& page) {
    user()->setToken(emulator.tokenFor(passportId).value_or(""));
    accounts().tokenLogin(user());
    ASSERT_TRUE(runUntil([&] { return topPage() && topPage()->typeName() == page; }));
    VeskPlatform::MainQueue::shared().runUntilIdle();
  };
  const auto withFastLogin = [](bool hidden) {
    auto config = std::make_shared<VeskAPI::ConfigModel>(*VeskAPI::configModel());
    config->hide_fast_login = hidden;
    VeskAPI::setConfigModel(config);
  };
  const auto accountTab = [&] {
    withFastLogin(false);
    present(std::make_shared<VeskAPI::LoginNaviController>());
    tap("其他账号登录");
  };
  const auto userCentre = [&] {
    user()->setIsLogin(true);
    VeskAPI::DaduDID::shared().updateUserInfo(nullptr);
    VeskPlatform::MainQueue::shared().runUntilIdle();
  };

  const struct {
    std::string page;
    std::function<void()> show;
  } screens[] = {
      {"LoginNaviController",
       [&] {
         withFastLogin(false);
         present(std::make_shared<VeskAPI::LoginNaviController>());
       }},
      {"LoginNaviController",  // the account tab with its list of remembered accounts open
       [&] {
         accountTab();
         tap("accountField.rightBtn");
       }},
      {"LoginNaviController",  // the account tab alone, with its register button
       [&] {
         withFastLogin(true);
         present(std::make_shared<VeskAPI::LoginNaviController>());
       }},
      {"AgreementAlertController",
       [&] {
         accountTab();
         type("accountField", "13800138020");
         type("passwordField", "secret12");
         tap("loginBtn");
       }},
      {"AutoLoginController", [&] { tokenLogin("13800138020", "AutoLoginController"); }},
      {"ChangeAccountController",  // with its list open
       [&] {
         tokenLogin("13800138020", "AutoLoginController");
         tap("btnChange");
         tap("historyBtn");
       }},
      {"BindPhoneController", [&] { tokenLogin("player@example.com", "BindPhoneController"); }},
      {"AccountDeleteController",
       [&] {
         user()->setIsLogin(true);
         VeskAPI::DaduDID::shared().accountDelete("{}");
         VeskPlatform::MainQueue::shared().runUntilIdle();
       }},
      {"ForgetPwdController",
       [&] {
         accountTab();
         tap("forgetPasswordBtn");
       }},
      {"UserCenterController", userCentre},  // the reset-password tab
      {"UserCenterController",               // the rebind-phone tab
       [&] {
         userCentre();
         tap("绑定手机");
       }},
      {"RegistController",
       [&] {
         withFastLogin(true);
         present(std::make_shared<VeskAPI::LoginNaviController>());
         tap("注册账号");
       }},
      {"RealNameController", [&] { present(std::make_shared<VeskAPI::RealNameController>()); }},
      {"OneClickPwdLoginController",
       [&] { present(std::make_shared<VeskAPI::OneClickPwdLoginController>()); }},
      {"CarrierAuthPage", [&] { present(std::make_shared<VeskAPI::OneClickLoginController>()); }},
  };
  for (const auto& screen : screens) {
    SCOPED_TRACE(screen.page);
    freshRound();
    screen.show();
    ASSERT_EQ(shownPage(), screen.page) << outline();
    shown()->layoutIfNeeded();

    std::map<std::string, int> named;
    std::size_t rows = 0;
    for (const auto& view : touchable()) {
      EXPECT_FALSE(view->accessibilityIdentifier.empty()) << describe(*view) << " has no name in\n"
                                                          << outline();
      if (!view->accessibilityIdentifier.empty()) ++named[view->accessibilityIdentifier];
      if (std::dynamic_pointer_cast<VeskPlatform::UITableViewCell>(view)) ++rows;
    }
    for (const auto& [name, count] : named) {
      EXPECT_EQ(count, 1) << name << " names " << count << " controls in\n" << outline();
    }
    // A list that is open shows a row for each remembered account.
    EXPECT_TRUE(rows == 0 || rows == 2) << rows << " rows";
  }
}

}  // namespace
