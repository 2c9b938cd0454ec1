#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/kits/VeskKitsExport.h"
#include "platform/foundation/MainQueue.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGeometry.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

namespace VeskPlatform {

// An error as the kits report it: a code and a localized description.
struct VESKKITS_EXPORT KitError {
  int code = 0;
  std::string localizedDescription;
};

// Where the carrier's authorisation window and its own controls sit, for one screen orientation.
// The centre is a point in the presenting page's view; every other entry is a whole number of
// points (right edges as negative insets, like the layout builder's).
struct VESKKITS_EXPORT CarrierAuthPageLayout {
  int width = 0;
  int height = 0;
  CGPoint center;
  int numberTop = 0, numberLeft = 0, numberRight = 0;
  int loginButtonTop = 0, loginButtonLeft = 0, loginButtonRight = 0, loginButtonHeight = 0;
  int agreementTop = 0, agreementLeft = 0, agreementWidth = 0, agreementHeight = 0;
};

// How the carrier's authorisation page looks and behaves. The caller fills what it wants; what it
// leaves unset keeps the kit's own look. Builders run on the main thread when the kit draws.
struct VESKKITS_EXPORT CarrierAuthPageConfiguration {
  // An agreement named on the page: the name shown and the address it opens.
  struct Agreement {
    std::string name;
    std::string address;
  };

  std::weak_ptr<UIViewController> viewController;  // presents the authorisation page
  bool manualDismiss = false;  // the caller dismisses the page itself after a login
  bool presentAnimated = true;
  bool dismissAnimated = true;
  bool autorotate = true;
  bool showAsWindow = false;  // a window over the current screen instead of full screen
  int windowCornerRadius = 0;

  bool navigationBarTransparent = false;
  bool navigationBottomLineHidden = false;
  bool navigationBackButtonAtRight = false;
  std::optional<UIImage> agreementPageBackImage;        // the kit's agreement web page
  std::optional<UIImage> agreementPageNavigationImage;  // its navigation-bar background
  // A custom view placed at the right of the page's navigation bar.
  std::shared_ptr<UIView> navigationRightItem;

  std::optional<UIColor> numberColor;  // the masked number
  std::optional<UIFont> numberFont;
  bool sloganHidden = false;

  std::optional<std::string> loginButtonTitle;
  std::optional<UIFont> loginButtonFont;
  std::optional<UIColor> loginButtonBackgroundColor;
  int loginButtonCornerRadius = 0;
  std::optional<UIColor> loginButtonTitleColor;

  std::optional<Agreement> firstAgreement;
  std::optional<Agreement> secondAgreement;
  std::optional<UIColor> agreementTextColor;  // the plain text
  std::optional<UIColor> agreementNameColor;  // the agreements' names
  NSTextAlignment agreementAlignment = NSTextAlignment::natural;
  std::optional<UIFont> agreementFont;
  double agreementLineSpacing = 0;

  std::optional<CGSize> checkBoxSize;
  bool checkBoxHidden = false;
  bool checkBoxTicked = false;  // at start
  std::optional<UIImage> checkBoxTickedImage;
  std::optional<UIImage> checkBoxUntickedImage;
  std::optional<UIEdgeInsets> checkBoxImageInsets;
  bool checkBoxAlignedToTextTop = false;

  std::optional<CGSize> loadingSize;
  int loadingStyle = 0;
  std::optional<UIColor> loadingColor;
  std::optional<UIColor> loadingBackgroundColor;
  int loadingCornerRadius = 0;

  // Draws the hint shown when the login button is pressed while the box is not ticked, in the
  // view the kit gives (the authorisation window).
  std::function<void(const std::shared_ptr<UIView>&)> agreementHintBuilder;
  // Draws the caller's own content in the custom area (the authorisation window, behind the kit's
  // controls).
  std::function<void(const std::shared_ptr<UIView>&)> customAreaBuilder;

  // The window layout for each orientation; the kit uses the one the screen has (landscape when
  // only that one is given).
  std::optional<CarrierAuthPageLayout> landscapeLayout;
  std::optional<CarrierAuthPageLayout> portraitLayout;
};

// The carrier one-click-login kit, headless. It pre-fetches the device's masked number, presents
// its authorisation page (drawn from the caller's configuration over the caller's page) and, when
// the player presses its login button with the agreement box ticked, asks the carrier for a
// one-time token.
//
// The kit answers on threads of its choosing, so callers must not assume the main thread. What it
// answers is played by the host or test: scripted answers (initialisation, pre-fetch, opening the
// page) come as one main-queue work item each; the carrier's answer to a login waits until the
// host or test calls completeLogin(), from any thread, and runs on that thread. A pre-fetch can be
// held the same way (completePreGetPhone()); one that nobody answers fails when its time-out has
// passed on the clock.
//
// Every call the kit receives is recorded in the kit call log under "CarrierLogin"; the app id and
// tokens are recorded only as "<set>". Thread-safe; its page and its controls are main-thread
// only, like every view.
class VESKKITS_EXPORT CarrierLoginKit {
 public:
  static constexpr const char* kKitName = "CarrierLogin";

  // Result codes of the kit that callers tell apart.
  static constexpr int kSuccess = 1000;       // initialised, pre-fetched, page shown
  static constexpr int kLoginSuccess = 1000;  // the carrier gave a token
  static constexpr int kPlayerClosed = 1011;  // the player closed the authorisation page
  static constexpr int kPreGetPhoneTimedOut = 1023;
  // Action types of the delegate's action listener.
  static constexpr int kActionCheckBox = 2;  // the player ticked or unticked the box
  static constexpr int kActionLogin = 3;     // the player pressed the login button, box ticked

  // One completion of the kit.
  struct Result {
    int code = 0;
    std::optional<std::string> message;
    int innerCode = 0;
    std::optional<std::string> innerDesc;
    std::optional<KitError> error;
    std::optional<nlohmann::json> data;  // text keys, e.g. "number" after a pre-fetch

    // A login the carrier accepted: the token under "token".
    static Result loginToken(const std::string& token);
    // A failed operation with its error.
    static Result failure(int code, const std::string& message, const std::string& description);
  };
  using Completion = std::function<void(const Result&)>;

  // Receives the player's actions on the authorisation page, on the thread the kit chooses.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void authPageAction(int type, int code, const std::string& message) = 0;
  };

  static CarrierLoginKit& shared();

  void setPreGetPhoneTimeout(double seconds);
  void initWithAppId(const std::string& appId, Completion completion);
  void preGetPhonenumber(Completion completion);
  // Held weakly.
  void setDelegate(const std::shared_ptr<Delegate>& delegate);
  // Presents the authorisation page over configuration.viewController (main queue): `opened` gets
  // the outcome of presenting, `login` the carrier's answer after the player pressed login, or a
  // kPlayerClosed failure when the player closes the page with the kit's own control. A new
  // request replaces a login that still waits (its completion is dropped).
  void presentAuthPage(CarrierAuthPageConfiguration configuration, Completion opened,
                       Completion login);
  // Hides the loading indicator the page shows while the carrier answers.
  void hideLoading();
  // Takes the authorisation page away; a login that still waits is dropped.
  void dismissAuthPage(bool animated);

  // Scripting and inspection for hosts and tests.
  struct Script {
    Result initResult{1000, "初始化成功", 0, std::nullopt, std::nullopt, std::nullopt};
    Result preGetPhoneResult{1000,         "预取号成功", 0,
                             std::nullopt, std::nullopt, nlohmann::json{{"number", "138****0000"}}};
    // false: pre-fetches wait for completePreGetPhone() or their time-out.
    bool answerPreGetPhone = true;
    // What presenting the page gives; an error means the page is not shown.
    Result openResult{1000, "拉起授权页成功", 0, std::nullopt, std::nullopt, std::nullopt};
  };
  void setScript(Script script);
  std::optional<std::string> initializedAppId() const;
  double preGetPhoneTimeout() const;
  int preGetPhoneCount() const;
  int presentCount() const;

  // Answers the pre-fetches that wait, on the calling thread; the number answered.
  int completePreGetPhone(const Result& result);
  // Answers the login that waits, on the calling thread; false when none waits.
  bool completeLogin(const Result& result);
  // Whether a login completion waits, and whether the player has pressed login for it.
  bool loginWaiting() const;
  bool loginPressed() const;
  // The player's actions on the page, as the kit reports them to its delegate (calling thread).
  bool fireAction(int type, int code, const std::string& message);
  // The player closes the page with the kit's own control (main thread): the page goes away and
  // the login that waits fails with kPlayerClosed.
  bool closeByPlayer();

  // The authorisation page on screen (main thread), or null; its controls carry the identifiers
  // "carrierNumber", "carrierLoginBtn", "carrierCheckBox", "carrierAgreement", "carrierLoading",
  // "carrierCustomArea".
  std::shared_ptr<UIViewController> authPage() const;
  // The configuration of the last request.
  std::optional<CarrierAuthPageConfiguration> lastConfiguration() const;
  bool loadingShown() const;
  void reset();

 private:
  class AuthPage;
  CarrierLoginKit() = default;
  // The player's login press on the page (main thread).
  void loginPressed(AuthPage& page);
  void checkBoxTapped(AuthPage& page);
  void showPage(std::uint64_t generation);

  mutable std::mutex mutex_;
  Script script_;
  std::optional<std::string> appId_;
  double timeout_ = 0;
  int preGetPhoneCount_ = 0;
  int presentCount_ = 0;
  std::string maskedNumber_;  // from the last successful pre-fetch
  std::vector<std::pair<std::uint64_t, Completion>> waitingPreGetPhone_;
  std::uint64_t nextPreGetPhone_ = 0;
  std::weak_ptr<Delegate> delegate_;
  std::optional<CarrierAuthPageConfiguration> configuration_;
  Completion openCompletion_;
  Completion loginCompletion_;
  bool loginPressed_ = false;
  std::uint64_t generation_ = 0;  // of the current request; a dismissal or a new one ends it
  std::shared_ptr<AuthPage> page_;
};

}  // namespace VeskPlatform
