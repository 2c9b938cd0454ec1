#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The Passport reply of the login-type calls ("loginByToken", "loginBySms", "login",
// "loginByThirdParty", "oneClickLogin", "register", "changePassword"). Made by decoding a reply;
// read by the user record and the login, registration and password flows.
struct PassportResponse {
  std::int64_t code = 0;  // 1 means success
  std::string msg;        // shown to the player when the call did not succeed
  bool hasBindedPhone = false;
  bool forceBindPhone = false;  // without a bound phone the login leads to phone binding
  std::optional<std::string> certification;
  std::optional<std::string> fuzzyMobile;  // the bound phone number, masked
  std::optional<std::string> passportId;
  std::optional<std::string> uid;
  std::optional<std::string> token;
  std::optional<bool> needVerifyIdCard;
  std::optional<std::int64_t> accountType;  // 0 phone, 1 e-mail, 4 Apple ID

  bool succeeded() const { return code == 1; }

  // Every member under its own name, optional ones only when present.
  nlohmann::json toJSON() const;
  // Nothing when `json` is not an object, a required member is missing or null, or any member
  // present has another JSON type. Unknown members are ignored.
  static std::optional<PassportResponse> fromJSON(const nlohmann::json& json);
};

}  // namespace VeskAPI
