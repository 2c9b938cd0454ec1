#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "China/Controller/BaseController.h"
#include "China/Controller/LoginNaviController.h"
#include "China/Controller/OneClickLoginController.h"
#include "China/Controller/OneClickPwdLoginController.h"
#include "China/Controller/RealNameController.h"
#include "China/VeskViewController.h"
#include "China/View/AccountCodePasswordView.h"
#include "China/View/Base/BaseView.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/DaduDID.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIScreenTesting.h"
#include "screens/ScreenTestSupport.h"

namespace VeskTesting {

// A shape of the game's screen: the configuration's "sdk_orientation" and the screen's size.
struct ScreenLayout {
  const char* name;
  const char* orientation;
  VeskPlatform::CGSize screen;
};
inline const ScreenLayout kLandscape{"Landscape", "1", {844, 390}};
inline const ScreenLayout kPortrait{"Portrait", "0", {390, 844}};

// A page showing one card in the middle, as the account pages place theirs: for the cards that
// other pages put together.
class CardPage final : public VeskAPI::BaseController {
 public:
  explicit CardPage(std::function<std::shared_ptr<VeskAPI::BaseView>(const CardPage&)> make)
      : make_(std::move(make)) {}
  std::string typeName() const override { return "CardPage"; }
  void viewDidLoad() override {
    BaseController::viewDidLoad();
    const auto card = make_(*this);
    view()->addSubview(card);
    card->makeConstraints([this](VeskPlatform::ConstraintMaker& make) {
      make.center().equalToSuperview();
      make.size(kSDKViewWidth, kSDKViewHeight);
    });
  }

 private:
  std::function<std::shared_ptr<VeskAPI::BaseView>(const CardPage&)> make_;
};

// Every China account screen, reached as a player reaches it from a fresh start, one test each:
// the SDK starts on a screen of the layout's shape for a returning player who remembers two
// accounts, and whose emulator also knows a player whose login demands a phone.
class AccountScreenTest : public ChinaScreenTest {
 public:
  // The game embeds the SDK's framework folder with the pages' images, as the demo does. The SDK
  // finds its resource bundle once per process, so only a test in a process of its own sees the
  // images of its own app.
  void embedResourceFramework() {
    const auto frameworks = std::filesystem::path(app->bundlePath()) / "Frameworks";
    std::filesystem::create_directories(frameworks);
    std::filesystem::copy(VESK_RESOURCE_FRAMEWORK_DIR, frameworks / "VeskAPI.framework",
                          std::filesystem::copy_options::recursive);
  }
  void TearDown() override {
    VeskPlatform::UIScreenTesting::reset();
    ChinaScreenTest::TearDown();
  }

  static constexpr const char* kRemembered[] = {"13800138010", "13800138011"};

  void beginIn(const ScreenLayout& layout) {
    VeskPlatform::UIScreen::setMainBounds(layout.screen);
    ASSERT_NO_FATAL_FAILURE(begin());
    VeskAPI::configModel()->sdk_orientation = layout.orientation;
    for (const char* passportId : kRemembered) {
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
  }

  // The name of the page shown on top: a prompt presented over the pages, else the top page.
  std::string shownPage() const {
    if (auto* presented = VeskPlatform::ViewFinder::presentedOnTop(*root)) {
      return presented->typeName();
    }
    return topPage() ? topPage()->typeName() : "";
  }

  // The ways to the screens.
  static void present(std::shared_ptr<VeskPlatform::UIViewController> page) {
    VeskAPI::VeskViewController::present(std::move(page));
    VeskPlatform::MainQueue::shared().drain();
  }
  // The player's saved token logs in and the SDK opens the page that follows.
  void tokenLogin(const std::string& passportId, const std::string& page) {
    user()->setToken(emulator.tokenFor(passportId).value_or(""));
    accounts().tokenLogin(user());
    ASSERT_TRUE(runUntil([&] { return topPage() && topPage()->typeName() == page; }));
    VeskPlatform::MainQueue::shared().drain();
  }
  void loginContainer() { present(std::make_shared<VeskAPI::LoginNaviController>()); }
  void accountTab() {
    loginContainer();
    tap("其他账号登录");
  }
  void accountTabWithList() {
    accountTab();
    tap("accountField.rightBtn");
  }
  // The account tab alone, with its register button.
  void accountTabAlone() {
    auto config = std::make_shared<VeskAPI::ConfigModel>(*VeskAPI::configModel());
    config->hide_fast_login = true;
    VeskAPI::setConfigModel(config);
    loginContainer();
  }
  // A login without consent asks for it.
  void consentPrompt() {
    accountTab();
    type("accountField", kRemembered[0]);
    type("passwordField", "secret12");
    tap("loginBtn");
  }
  void autoLogin() { tokenLogin(kRemembered[0], "AutoLoginController"); }
  void changeAccount() {
    autoLogin();
    tap("btnChange");
  }
  void changeAccountWithList() {
    changeAccount();
    tap("historyBtn");
  }
  void bindPhone() { tokenLogin("player@example.com", "BindPhoneController"); }
  void accountDelete() {
    user()->setIsLogin(true);
    VeskAPI::DaduDID::shared().accountDelete("{}");
    VeskPlatform::MainQueue::shared().drain();
  }
  void forgetPwd() {
    accountTab();
    tap("forgetPasswordBtn");
  }
  void userCentre() {  // opens on the reset-password tab
    user()->setIsLogin(true);
    VeskAPI::DaduDID::shared().updateUserInfo(nullptr);
    VeskPlatform::MainQueue::shared().drain();
  }
  void userCentreRebindTab() {
    userCentre();
    tap("绑定手机");
  }
  void regist() {
    accountTabAlone();
    tap("注册账号");
  }
  void realName() { present(std::make_shared<VeskAPI::RealNameController>()); }
  void oneClickPwd() { present(std::make_shared<VeskAPI::OneClickPwdLoginController>()); }
  void carrierAuthPage() { present(std::make_shared<VeskAPI::OneClickLoginController>()); }
  void accountCodePasswordCard() {
    present(std::make_shared<CardPage>([](const CardPage& page) {
      return std::make_shared<VeskAPI::AccountCodePasswordView>(
          VeskPlatform::CGRect{0, 0, double(page.kSDKViewWidth), double(page.kSDKViewHeight)});
    }));
  }
};

// One account screen: the test's name, the page then shown on top and the way to it.
struct AccountScreen {
  const char* name;
  const char* page;
  void (AccountScreenTest::*show)();
};
inline void PrintTo(const AccountScreen& screen, std::ostream* out) { *out << screen.name; }
inline void PrintTo(const ScreenLayout& layout, std::ostream* out) { *out << layout.name; }

// The screens of the account pages, each page once and the ones with states of their own again.
inline std::vector<AccountScreen> accountScreens() {
  using T = AccountScreenTest;
  return {
      {"LoginContainer", "LoginNaviController", &T::loginContainer},
      {"AccountTab", "LoginNaviController", &T::accountTab},
      {"AccountTabWithList", "LoginNaviController", &T::accountTabWithList},
      {"AccountTabAlone", "LoginNaviController", &T::accountTabAlone},
      {"ConsentPrompt", "AgreementAlertController", &T::consentPrompt},
      {"AutoLoginBanner", "AutoLoginController", &T::autoLogin},
      {"ChangeAccount", "ChangeAccountController", &T::changeAccount},
      {"ChangeAccountWithList", "ChangeAccountController", &T::changeAccountWithList},
      {"BindPhone", "BindPhoneController", &T::bindPhone},
      {"AccountDelete", "AccountDeleteController", &T::accountDelete},
      {"ForgetPwd", "ForgetPwdController", &T::forgetPwd},
      {"UserCentreResetPwd", "UserCenterController", &T::userCentre},
      {"UserCentreRebindPhone", "UserCenterController", &T::userCentreRebindTab},
      {"Regist", "RegistController", &T::regist},
      {"RealName", "RealNameController", &T::realName},
      {"OneClickPwdLogin", "OneClickPwdLoginController", &T::oneClickPwd},
      {"AccountCodePasswordCard", "CardPage", &T::accountCodePasswordCard},
  };
}

// The test name of a screen in a layout: "AccountTab_Landscape".
inline std::string screenTestName(const AccountScreen& screen, const ScreenLayout& layout) {
  return std::string(screen.name) + "_" + layout.name;
}

}  // namespace VeskTesting
