#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The Passport reply of "createCaptcha". It has no success test: the captcha flow shows the
// captcha page when both captchaProvider and captchaConfig are present, and otherwise goes on with
// captchaId alone.
struct CreateCaptchaResponse {
  // The captcha provider's settings, passed on to the captcha page as a JSON text.
  struct CaptchaConfig {
    std::string captchaAppId;  // "captcha_app_id"
    std::string aidEncrypted;  // "aid_encrypted"

    // Exactly "captcha_app_id" and "aid_encrypted", both texts.
    nlohmann::json toJSON() const;
    static std::optional<CaptchaConfig> fromJSON(const nlohmann::json& json);
  };

  std::int64_t code = 0;
  std::string msg;
  std::string captchaId;  // sent back as captchaId by the later requests
  std::optional<std::string> captchaProvider;
  std::optional<CaptchaConfig> captchaConfig;  // a present value must be a valid object

  nlohmann::json toJSON() const;
  // Same exact-type rules as PassportResponse.
  static std::optional<CreateCaptchaResponse> fromJSON(const nlohmann::json& json);
};

}  // namespace VeskAPI
