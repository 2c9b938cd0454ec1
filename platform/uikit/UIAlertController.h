#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/uikit/UIViewController.h"

namespace VeskPlatform {

// A modal message with a title, a text and buttons, presented like any controller. Headless: tests
// read back what it says and which buttons it offers. Main thread only.
class UIAlertController : public UIViewController {
 public:
  enum class ActionStyle { defaultStyle, cancel, destructive };
  struct Action {
    std::string title;
    ActionStyle style = ActionStyle::defaultStyle;
  };

  UIAlertController(std::string title, std::string message)
      : title_(std::move(title)), message_(std::move(message)) {}

  std::string typeName() const override { return "UIAlertController"; }

  void addAction(Action action) { actions_.push_back(std::move(action)); }

  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  const std::vector<Action>& actions() const { return actions_; }

 private:
  std::string title_;
  std::string message_;
  std::vector<Action> actions_;
};

}  // namespace VeskPlatform
