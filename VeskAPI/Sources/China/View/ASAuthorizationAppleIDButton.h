#pragma once

#include <memory>
#include <string>

#include "platform/uikit/UIButton.h"

namespace VeskAPI {

// The system's Sign in with Apple button as the China pages show it: a button of a type and style
// whose look the system owns. Headless, it carries the system's sign-in title so that players,
// scripts and outlines can find it; the page adds its action. Only the type and style the pages
// use are offered. Main thread only.
class ASAuthorizationAppleIDButton : public VeskPlatform::UIButton {
 public:
  enum class ButtonType { signIn };
  enum class ButtonStyle { black };

  ASAuthorizationAppleIDButton(ButtonType type, ButtonStyle style);
  std::string typeName() const override { return "ASAuthorizationAppleIDButton"; }

  ButtonType buttonType() const { return type_; }
  ButtonStyle buttonStyle() const { return style_; }

 private:
  ButtonType type_;
  ButtonStyle style_;
};

// The login tabs' Apple button: sign-in type, black style, named "appleLoginBtn".
std::shared_ptr<ASAuthorizationAppleIDButton> makeAppleLoginBtn();

}  // namespace VeskAPI
