#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/DaduDIDCallBackDelegate.h"
#include "VeskAPI/DaduDIDOptions.h"
#include "VeskAPI/DaduDIDShareOptions.h"
#include "VeskAPI/VeskExport.h"
#include "VeskPlatform/foundation/URL.h"
#include "VeskPlatform/uikit/UIApplication.h"
#include "VeskPlatform/uikit/UIViewController.h"

namespace VeskAPI {

class VeskAPIProtcol;

// The one object through which the game reaches the SDK. Call everything on the main thread,
// on DaduDID::shared(). Arguments are mostly UTF-8 JSON texts; outcomes arrive later through the
// delegate handed to sdkInitialize.
class VESKAPI_EXPORT DaduDID {
 public:
  static DaduDID& shared();
  DaduDID();
  ~DaduDID();

  void sdkInitialize(const DaduDIDOptions& options,
                     std::shared_ptr<DaduDIDCallBackDelegate> delegate);
  void sdkInitialize(std::shared_ptr<DaduDIDCallBackDelegate> delegate);

  void accountLogin(const std::string& json,
                    std::shared_ptr<VeskPlatform::UIViewController> controller);
  std::optional<std::string> getUserInfo();
  void accountLogout();
  void pay(const std::string& json);
  void accountBind(const std::string& json);
  void accountDelete(const std::string& json);
  void socialShare(const std::string& json);
  void socialShare(const DaduDIDShareOptions& options,
                   std::shared_ptr<VeskPlatform::UIViewController> controller);
  void openBrowser(const std::string& json);
  void onEnterGame(const std::string& json);
  void onCreateRole(const std::string& json);
  void statisticsGameShippedFinish(const std::string& json);
  void statisticsPaidReportWithVolume(const std::string& json);
  void updateUserInfo(std::shared_ptr<VeskPlatform::UIViewController> controller);

  // The game's application-delegate events, fanned out to the plug-in modules.
  void application(VeskPlatform::UIApplication& application,
                   const std::optional<nlohmann::json>& launchOptions);
  void application(VeskPlatform::UIApplication& application, const VeskPlatform::URL& url,
                   const nlohmann::json& options);

  // The regional implementation stored by the start-up, or nothing before it.
  std::shared_ptr<VeskAPIProtcol> sdk() const;

 private:
  void startChina(const DaduDIDOptions& options, std::shared_ptr<DaduDIDCallBackDelegate> delegate);
  void startGlobal(const DaduDIDOptions& options, std::shared_ptr<DaduDIDCallBackDelegate> delegate);
  void store(std::shared_ptr<VeskAPIProtcol> implementation);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace VeskAPI
