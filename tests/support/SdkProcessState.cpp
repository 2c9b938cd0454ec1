#include "support/SdkProcessState.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "China/CHAccountService.h"
#include "China/GlobalPassportConfig.h"
#include "China/VeskViewController.h"
#include "Global/GBAccount.h"
#include "StartUpState.h"
#include "VeskAPI/CHUserModel.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/DaduDIDCallBackDelegate.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/SharedEventDispatcher.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/MainQueue.h"

namespace VeskTesting {

void resetSdkProcessState() {
  VeskAPI::setSdkDelegate(nullptr);
  // The timers the last test left on the main queue (a banner, a count-down) would fire on the
  // next test's clock: all are cancelled (timer ids count up from 1), then what was posted runs.
  auto& queue = VeskPlatform::MainQueue::shared();
  const auto last = queue.asyncAfter(VeskPlatform::Duration::zero(), [] {});
  for (VeskPlatform::MainQueue::TimerId id = 1; id <= last; ++id) queue.cancel(id);
  queue.drain();
  VeskAPI::setStartUpOutcome(VeskAPI::StartUpOutcome::none);
  VeskAPI::replaceSharedEventDispatcher(std::make_shared<VeskAPI::EventDispatcher>());
  VeskAPI::setConfigModel(nullptr);

  auto& accounts = VeskAPI::CHAccountService::shared();
  accounts.setIsOneClickResetPassword(false);
  // Removing an entry saves the list: into a scratch app folder, not the last test's.
  if (!accounts.historyUserArr().empty()) {
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "vesk-reset-XXXXXX").string();
    if (mkdtemp(folder.data())) {
      VeskPlatform::AppContainer::setRoot(folder);
      while (!accounts.historyUserArr().empty()) accounts.removeHistoryUser(0);
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  }
  // The record is never replaced, only filled: every field back to a new record's value.
  const auto& user = accounts.currentUser();
  const VeskAPI::CHUserModel fresh;
  user->setToken(fresh.token());
  user->setPassportID(fresh.passportID());
  user->setBindMobile(fresh.bindMobile());
  user->setUid(fresh.uid());
  user->setForceBindPhone(fresh.forceBindPhone());
  user->setHasBindedPhone(fresh.hasBindedPhone());
  user->setNeedVerifyIdCard(fresh.needVerifyIdCard());
  user->setCpUid(fresh.cpUid());
  user->setVerifySign(fresh.verifySign());
  user->setVerifyTimestamp(fresh.verifyTimestamp());
  user->setQjUid(fresh.qjUid());
  user->setCertification(fresh.certification());
  user->setIsLogin(fresh.isLogin());
  user->setOneClickLoginPhoneNum(fresh.oneClickLoginPhoneNum());
  user->setIsOneClickLogin(fresh.isOneClickLogin());
  user->setLoginType(fresh.loginType());
  user->setAccountType(fresh.accountType());
  user->setIsRegist(fresh.isRegist());

  // ---- The facade's and flavours' process-wide slots ----
  // The game's root controller that a China login or the user centre handed over: the next
  // test's pages must not go onto the last test's controller.
  VeskAPI::setGameRootController(nullptr);
  // The Passport configuration a China start-up or login accepted: not loaded, and no captcha page
  // address (a reply with code 1 and no configuration is how the address becomes "").
  if (VeskAPI::isPassportConfigLoaded() || !VeskAPI::GlobalPassportConfig::captchaH5Url().empty()) {
    const nlohmann::json accepted = {{"code", 1}};
    VeskAPI::GlobalPassportConfig::update({std::optional<nlohmann::json>(accepted), std::nullopt},
                                          nullptr);
    VeskAPI::isPassportConfigLoaded() = false;
  }

  // ---- The Global flavour's player ----
  // The Global account record is the process's and never stored: a new process starts signed
  // out, with no login kind either (which signing out keeps).
  auto& globalAccount = VeskAPI::GBAccount::shared();
  globalAccount.clear();
  globalAccount.setLoginType(0);
}

}  // namespace VeskTesting
