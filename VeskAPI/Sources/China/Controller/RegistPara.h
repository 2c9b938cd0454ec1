#pragma once

#include <optional>
#include <string>

namespace VeskAPI {

// A registration in progress, handed from page to page until the real-name page registers it: the
// account (phone number or e-mail address), its verified code, and the password the player chose
// (absent when none was asked for).
struct RegistPara {
  std::string account;
  std::string code;
  std::optional<std::string> password;
};

}  // namespace VeskAPI
