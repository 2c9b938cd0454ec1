/*
 * Draws the Apple sign-in button from plain button properties and offers a factory that makes it
 * under a fixed accessibility name.
 */
#include "China/View/ASAuthorizationAppleIDButton.h"

namespace VeskAPI {

ASAuthorizationAppleIDButton::ASAuthorizationAppleIDButton(ButtonType type, ButtonStyle style)
    : type_(type), style_(style) {
  // The sign-in type in the black style: white title on black.
  setTitle("通过Apple登录");
  // Set without looking at the type or style: each enum has one value, so a new one needs a branch
  // here.
  backgroundColor = VeskPlatform::UIColor{0, 0, 0, 1};
  setTitleColor(VeskPlatform::UIColor{1, 1, 1, 1});
  cornerRadius = 5;
}

std::shared_ptr<ASAuthorizationAppleIDButton> makeAppleLoginBtn() {
  auto button = std::make_shared<ASAuthorizationAppleIDButton>(
      ASAuthorizationAppleIDButton::ButtonType::signIn,
      ASAuthorizationAppleIDButton::ButtonStyle::black);
  button->accessibilityIdentifier = "appleLoginBtn";
  return button;
}

}  // namespace VeskAPI
