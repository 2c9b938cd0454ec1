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

  // Starts the flavour that the Info.plist key "DaduDIDRegion" names: exactly "domestic" (also
  // when the key is missing) the China flavour, any other text the Global one. The outcome is
  // onInitNotifierSuccess or onInitNotifierFailureWithResult, in both flavours; the Global start-up
  // sends it before returning. Only the Global flavour reads the options (the two toast fields).
  // A later call only replaces the delegate, unless the earlier start-up failed.
  void sdkInitialize(const DaduDIDOptions& options,
                     std::shared_ptr<DaduDIDCallBackDelegate> delegate);
  void sdkInitialize(std::shared_ptr<DaduDIDCallBackDelegate> delegate);

  // China: the SDK's login pages on `controller`, or a silent login with the kept token; answers
  // onAccountLoginSuccess, onAccountLoginFailureWithResult, or onAccountLoginCancel when the
  // player closes a login page or cancels Sign in with Apple.
  // Global: {"accountType": "<DaduDIDPlatformType raw value>"} (a text); `controller` is not used.
  // Never sends onAccountLoginCancel: a cancelled Apple or Naver sign-in arrives as
  // onAccountLoginFailureWithResult with code 100090, a failed Game Center one (cancelled
  // included) with 100010.
  void accountLogin(const std::string& json,
                    std::shared_ptr<VeskPlatform::UIViewController> controller);
  // The player's record as a JSON text, at once; no callback. China: the empty text before the
  // configuration has arrived. Nothing before any start-up.
  std::optional<std::string> getUserInfo();
  // China: a local sign-out, then onAccountLogoutSuccess; never a logout failure.
  // Global: a server logout; sends only onAccountLogoutFailureWithResult, a success is silent.
  void accountLogout();
  // Both flavours: onPaySuccessWithResult, onPayFailureWithResult or onPayCancelWithResult.
  void pay(const std::string& json);
  // China: does nothing, so no bind callback ever comes.
  // Global: {"accountType": <DaduDIDPlatformType raw value>} (an integer); onAccountBindSuccess or
  // onAccountBindFailureWithResult (a cancelled sign-in included).
  void accountBind(const std::string& json);
  // China: shows the account-deletion page (`json` is not read); sends no delete callback.
  // Global: a server deletion with "roleID" and "serverID"; sends only
  // onAccountDeleteFailureWithResult, a success is silent.
  void accountDelete(const std::string& json);
  // China: does nothing, no callback.
  // Global: shares through the share module; onSocialShareSuccess, onSocialShareCancel or
  // onSocialShareFailureWithResult (also when the module is missing).
  void socialShare(const std::string& json);
  // China: the system share sheet on `controller`; onSocialShareSuccess or
  // onSocialShareFailureWithResult, never onSocialShareCancel (a closed sheet is a failure).
  // Global: does nothing, no callback.
  void socialShare(const DaduDIDShareOptions& options,
                   std::shared_ptr<VeskPlatform::UIViewController> controller);
  // China: does nothing. Global: opens {"url": ...} outside the app (http and https only). No
  // callback in either flavour.
  void openBrowser(const std::string& json);
  // The role records and reports below send no callback in either flavour.
  void onEnterGame(const std::string& json);
  void onCreateRole(const std::string& json);
  void statisticsGameShippedFinish(const std::string& json);  // does nothing but analytics
  void statisticsPaidReportWithVolume(const std::string& json);
  // China: the user-centre page on `controller`; a password reset there signs the player out
  // with onAccountLogoutSuccess. Global: does nothing, no callback.
  void updateUserInfo(std::shared_ptr<VeskPlatform::UIViewController> controller);

  // The game's application-delegate events, fanned out to the plug-in modules; they work before
  // sdkInitialize too, but forward the launch after it (the logging is set up there).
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
