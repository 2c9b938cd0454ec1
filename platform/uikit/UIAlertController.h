#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/UIViewController.h"

namespace VeskPlatform {

// A modal message with a title, a text and buttons, presented like any controller. Headless: the
// host reads what it says and taps a button by its title: the alert is dismissed, then the
// button's handler runs. Its view holds a label per text and a button per action, so snapshots,
// outlines and PlayerHands see them. Main thread only.
class VESKPLATFORM_EXPORT UIAlertController : public UIViewController {
 public:
  enum class ActionStyle { defaultStyle, cancel, destructive };
  struct Action {
    std::string title;
    ActionStyle style = ActionStyle::defaultStyle;
    std::function<void(const Action&)> handler = {};  // may be empty
    bool enabled = true;
  };

  UIAlertController(std::string title, std::string message)
      : title_(std::move(title)), message_(std::move(message)) {}

  std::string typeName() const override { return "UIAlertController"; }
  void loadView() override;

  void addAction(Action action);

  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  const std::vector<Action>& actions() const { return actions_; }

  // Taps the first enabled action titled `title`: dismisses the alert (when presented), then runs
  // the handler. False when no such action, or when the alert was already answered.
  bool tapAction(const std::string& title);

 private:
  void rebuild();
  std::string title_;
  std::string message_;
  std::vector<Action> actions_;
  bool answered_ = false;
};

}  // namespace VeskPlatform
