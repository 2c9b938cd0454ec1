#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/UIViewController.h"

namespace VeskPlatform {

// A player's hands on the game's screen, for a game that plays without a touch screen: a bot, an
// attract mode, an unattended run through a build. It acts on what the player sees: the SDK's page
// shown in the game's screen, or a prompt presented over it, and it plays the player's answers to
// what the partner kits show (the share dialog, the system share sheet, the carrier's login page).
//
// A control is named by its accessibility identifier (the SDK names every control a player can
// touch: "loginBtn", "agreeBtn", "accountField", ...) or by the text it shows (a button's title
// "登录", a text field's placeholder). Hidden views are never found.
//
// Main thread only, like every view. After an action, drive the main queue so that the page's
// replies come in; the hands never run it themselves.
class VESKPLATFORM_EXPORT PlayerHands {
 public:
  enum class Outcome {
    done,           // tapped, typed or answered
    notShown,       // nothing of that name is shown; no dialog, sheet or carrier login waits
    notAControl,    // the view takes no taps (neither a control nor a row of a list)
    disabled,       // the control is disabled
    notATextField,  // typed into something that is no text field
  };
  // A short English text for an outcome ("done", "not shown", ...).
  static const char* describe(Outcome outcome);

  // `gameScreen`: the controller of the game's screen, the one the game hands to the SDK's calls
  // (the key window's root controller).
  explicit PlayerHands(std::shared_ptr<UIViewController> gameScreen);

  // The controller the player sees: the last one presented over the game's screen or over anything
  // it shows, else the SDK's page on top, else the game's screen itself.
  UIViewController& shownController() const;
  // Its kind, such as "LoginNaviController" (the game's own type name when no SDK page is shown).
  std::string shownPage() const;
  // The texts of the page shown, in drawing order.
  std::vector<std::string> shownTexts() const;
  // The outline of the page shown: one line per visible view with its kind, name, frame and text
  // (a password field's text only as bullets).
  std::string outline() const;
  // Whether something named `name` is shown.
  bool sees(const std::string& name) const;
  // The kind of the shown view named `name` ("UIButton", "UILabel", ...); empty when none is shown.
  std::string kindOf(const std::string& name) const;
  // Whether `name` is a shown text field that hides what is typed (a password field).
  bool isSecureField(const std::string& name) const;

  // Taps the shown control named `name`; a row of a list (a remembered account) is picked as a
  // finger picks it.
  Outcome tap(const std::string& name);
  // Types `text` into the shown text field named `name`.
  Outcome type(const std::string& name, const std::string& text);

  // Whether a dialog of the partner share kit is up, waiting for the player's answer. The dialog
  // is a page over the game's screen: the page shown, its outline and the drawn screen show it.
  bool shareDialogShown() const;
  // The partner share kit's dialog on top (the last shown that is still up): the player posts it
  // or cancels it, and it closes. Its "Post" and "Cancel" buttons can be tapped as well.
  Outcome answerShareDialog(bool post);
  // The system share sheet shown now: the player shares with `activityType`, or closes the sheet
  // without choosing (nothing).
  Outcome answerShareSheet(const std::optional<std::string>& activityType);
  // The carrier's one-click login page: once the player pressed its login button (agreement box
  // ticked), the carrier hands the SDK the one-time `token` of the device's number.
  bool carrierLoginPressed() const;
  Outcome answerCarrierLogin(const std::string& token);

  // Draws the whole screen (the game's screen with what the SDK shows over it) into the PNG file
  // `path` at `scale` pixels per point. False, with the reason in `error`, when it cannot.
  bool drawScreen(const std::string& path, double scale = 2.0, std::string* error = nullptr) const;

 private:
  std::shared_ptr<UIView> shownRoot() const;
  std::shared_ptr<UIViewController> game_;
  int posts_ = 0;  // share dialogs posted so far
};

}  // namespace VeskPlatform
