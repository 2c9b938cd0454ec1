#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "China/Controller/LoginNaviController.h"
#include "China/VeskViewController.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/OCTool.h"
#include "screens/ScreenTestSupport.h"

namespace VeskTesting {

// The login page with its tabs, shown in the game controller of the round. The configuration is
// the one the emulator served; a test changes it before it opens the page.
class LoginPageTest : public ChinaScreenTest {
 protected:
  static VeskAPI::ConfigModel& config() { return *VeskAPI::configModel(); }

  // Shows a new login page as the facade's login does; the page has loaded.
  std::shared_ptr<VeskAPI::LoginNaviController> openLoginPage() {
    auto page = std::make_shared<VeskAPI::LoginNaviController>();
    VeskAPI::VeskViewController::present(page);
    VeskPlatform::MainQueue::shared().drain();
    EXPECT_TRUE(page->isViewLoaded());
    return page;
  }
  // Opens the login page on its account tab.
  std::shared_ptr<VeskAPI::LoginNaviController> openAccountTab() {
    auto page = openLoginPage();
    if (!config().hide_fast_login) tap("其他账号登录");
    return page;
  }
  // A Passport account named by its phone number, with a password.
  void addAccount(const std::string& phone, const std::string& password) {
    VeskEmulator::PassportAccount account;
    account.passportId = account.phone = phone;
    account.passwordDigest = VeskAPI::OCTool::signEncode(password).value_or("");
    emulator.addAccount(account);
  }
  static bool spinnerShown() {
    return VeskPlatform::ProgressHUD::shared().state().content ==
           VeskPlatform::ProgressHUD::Content::spinner;
  }
  // Whether the page that follows a Passport login is on top.
  bool autoLoginShown() const {
    const auto page = topPage();
    return page && page->typeName() == "AutoLoginController";
  }
  void expectNotLogged(const std::vector<std::string>& secrets) const {
    for (const auto& secret : secrets) {
      ASSERT_FALSE(secret.empty());
      EXPECT_TRUE(logs->containing(secret).empty()) << "logged: " << secret;
    }
  }
};

}  // namespace VeskTesting
