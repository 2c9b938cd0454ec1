#pragma once

// A game's delegate that takes every callback the protocol requires and does nothing with it:
// tests, helper games and benchmarks override the few they watch. Needs the SDK's API only.

#include <string>

#include "VeskAPI/DaduDIDCallBackDelegate.h"

namespace VeskTesting {

class NullDelegate : public VeskAPI::DaduDIDCallBackDelegate {
 public:
  void onInitNotifierSuccess() override {}
  void onInitNotifierFailureWithResult(const std::string&) override {}
  void onAccountLoginSuccess() override {}
  void onAccountLoginCancel() override {}
  void onAccountLoginFailureWithResult(const std::string&) override {}
  void onAccountBindSuccess() override {}
  void onAccountBindCancel() override {}
  void onAccountBindFailureWithResult(const std::string&) override {}
  void onAccountLogoutSuccess() override {}
  void onAccountLogoutCancel() override {}
  void onAccountLogoutFailureWithResult(const std::string&) override {}
  void onAccountDeleteSuccess() override {}
  void onAccountDeleteFailureWithResult(const std::string&) override {}
  void onSocialShareSuccess() override {}
  void onSocialShareCancel() override {}
  void onSocialShareFailureWithResult(const std::string&) override {}
  void onAccountKickedOutWithResult(bool) override {}
  void onPaySuccessWithResult(const std::string&) override {}
  void onPayFailureWithResult(const std::string&) override {}
  void onPayCancelWithResult(const std::string&) override {}
};

}  // namespace VeskTesting
