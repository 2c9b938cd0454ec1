#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/DaduDIDCallBackDelegate.h"
#include "VeskAPI/DaduDIDOptions.h"
#include "VeskAPI/DaduDIDShareOptions.h"
#include "platform/uikit/UIViewController.h"

namespace VeskAPI {

// What each regional implementation answers: the game's operations, forwarded by the facade.
// An operation a flavour does not offer returns at once. Main thread.
class VeskAPIProtcol {
 public:
  virtual ~VeskAPIProtcol() = default;

  virtual void sdkInitialize(const DaduDIDOptions& options,
                             std::shared_ptr<DaduDIDCallBackDelegate> delegate) = 0;
  virtual void accountLogin(const std::string& json,
                            std::shared_ptr<VeskPlatform::UIViewController> controller) = 0;
  virtual std::optional<std::string> getUserInfo() = 0;
  virtual void accountLogout() = 0;
  virtual void pay(const std::string& json) = 0;
  virtual void onEnterGame(const std::string& json);
  virtual void onCreateRole(const std::string& json);
  virtual void statisticsGameShippedFinish(const std::string& json) {}
  virtual void statisticsPaidReportWithVolume(const std::string& json);
  virtual void accountDelete(const std::string& json) {}
  virtual void updateUserInfo(std::shared_ptr<VeskPlatform::UIViewController> controller) {}
  virtual void accountBind(const std::string& json) {}
  virtual void socialShare(const std::string& json) {}
  virtual void socialShare(const DaduDIDShareOptions& options,
                           std::shared_ptr<VeskPlatform::UIViewController> controller) {}
  virtual void openBrowser(const std::string& json) {}

  // The game's JSON text as an object (toDict); nothing for a text that is not a JSON object or
  // is nested too deeply to read.
  static std::optional<nlohmann::json> parseObject(const std::string& text);
};

}  // namespace VeskAPI
