#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "China/CHAccountService.h"
#include "VeskAPI/CHUserModel.h"
#include "facade/ChinaTestSupport.h"
#include "platform/uikit/ProgressHUD.h"

namespace VeskTesting {

// The China flavour started against the emulator, for the account service's own operations.
class ChinaAccountTest : public ChinaTest {
 protected:
  void SetUp() override {
    ChinaTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
  }

  static const std::shared_ptr<VeskAPI::CHUserModel>& user() {
    return VeskAPI::CHAccountService::shared().currentUser();
  }
  // A Passport account named by its phone number.
  static VeskEmulator::PassportAccount phoneAccount(const std::string& number) {
    VeskEmulator::PassportAccount account;
    account.passportId = account.phone = number;
    return account;
  }
  // Makes `account` the logged-in player: the emulator knows it and the current record holds its
  // passport id and a live token.
  void logIn(VeskEmulator::PassportAccount account) {
    const std::string passportId = account.passportId;
    emulator.addAccount(std::move(account));
    user()->setPassportID(passportId);
    user()->setToken(emulator.tokenFor(passportId).value_or(""));
  }
  static bool spinnerShown() {
    return VeskPlatform::ProgressHUD::shared().state().content ==
           VeskPlatform::ProgressHUD::Content::spinner;
  }
  // None of the texts (codes, captcha answers, password digests, tokens) in any log line.
  void expectNotLogged(const std::vector<std::string>& secrets) const {
    for (const auto& secret : secrets) {
      if (secret.empty()) continue;
      EXPECT_TRUE(logs->containing(secret).empty()) << "logged: " << secret;
    }
  }
};

}  // namespace VeskTesting
