#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "China/CHConfigManager.h"
#include "China/CHConfigModel.h"
#include "VeskAPIProtcol.h"
#include "platform/logging/Logger.h"

namespace VeskAPI {

// The China flavour: configuration from the configuration server, accounts through Passport with
// the flavour's own screens shown in the game's view controller, purchases through
// CHPayServiceV2. Created by the facade's China start-up after the app-bundle settings passed
// validation, and kept by the facade for the process. Main thread.
class DaduDIDCH : public VeskAPIProtcol, public std::enable_shared_from_this<DaduDIDCH> {
 public:
  DaduDIDCH() = default;

  // The default category logger, copied on first use.
  static const VeskPlatform::Logger& logger();

  // Builds the HTTP session and fetches the configuration; the outcome reaches the game as
  // onInitNotifierSuccess or onInitNotifierFailureWithResult, before this returns when a fresh
  // cached configuration is used. The options and the delegate are not used.
  void sdkInitialize(const DaduDIDOptions& options,
                     std::shared_ptr<DaduDIDCallBackDelegate> delegate) override;
  // Login entry: keeps the controller as the game's root controller and, once both the
  // configuration and the Passport configuration are there, logs in. The JSON text is not read.
  void accountLogin(const std::string& json,
                    std::shared_ptr<VeskPlatform::UIViewController> controller) override;
  // {"certification","channelid","cpUid","token","uid","verifySign","verifyTimestamp"}, or ""
  // before the configuration has arrived.
  std::optional<std::string> getUserInfo() override;
  // Signs the current user out locally (no server call) and tells the game.
  void accountLogout() override;
  void pay(const std::string& json) override;
  // The account-deletion screen; only for a logged-in player. The JSON text is not read.
  void accountDelete(const std::string& json) override;
  void updateUserInfo(std::shared_ptr<VeskPlatform::UIViewController> controller) override;
  // The system share sheet; any platform other than the system one fails.
  void socialShare(const DaduDIDShareOptions& options,
                   std::shared_ptr<VeskPlatform::UIViewController> controller) override;
  using VeskAPIProtcol::socialShare;

  // Applies a delivered configuration: switches, accounts, analytics, modules, crash reporter,
  // payment and the carrier kit; the Passport configuration is asked for from the next main-queue
  // task.
  void initData(const CHConfigModel& config);
  // The login proper, once the configurations are there: by saved token without a screen, else
  // the first login screen.
  void login();

  CHConfigManager& configManager() { return configManager_; }

  // The answers to a login or a purchase made before the configuration has arrived: the toast
  // "请先完成初始化", an error log line and the login failure 100010 or the pay failure 200050.
  static void notInitialisedLoginFailure();
  static void notInitialisedPayFailure();

 private:
  void configurationFinished(const CHConfigManager::ConfigResult& result);
  // Requests the Passport configuration, applies it, logs the outcome and hands it on.
  static void loadPassportConfig(std::function<void(bool)> then);

  CHConfigManager configManager_;
};

}  // namespace VeskAPI
