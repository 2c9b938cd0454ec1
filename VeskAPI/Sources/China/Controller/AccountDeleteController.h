#pragma once

#include <string>

#include "platform/uikit/UIViewController.h"

namespace VeskAPI {

// The China account-deletion screen: shows the current account and opens the deletion page.
// Created per call of accountDelete and shown with VeskViewController::present. Main thread.
class AccountDeleteController : public VeskPlatform::UIViewController {
 public:
  std::string typeName() const override { return "AccountDeleteController"; }
};

}  // namespace VeskAPI
