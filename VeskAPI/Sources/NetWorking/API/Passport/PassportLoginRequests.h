#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The two login records that only the core's own login pages make; written like the public
// Passport request records.

namespace VeskAPI {

// "login": account and password digest, with the man-machine captcha's id and answer.
struct AccountLoginRequest {
  std::string passportId;
  std::string password;
  std::string captchaId;
  std::optional<std::string> captchaResult;  // absent when the captcha step was skipped

  AccountLoginRequest(std::string passportId, std::string password, std::string captchaId,
                      std::optional<std::string> captchaResult = std::nullopt);
  nlohmann::json toJSON() const;
};

// "loginBySms": phone number and the SMS code.
struct PhoneLoginRequest {
  std::string passportId;
  std::string captcha;

  PhoneLoginRequest(std::string passportId, std::string captcha);
  nlohmann::json toJSON() const;
};

}  // namespace VeskAPI
