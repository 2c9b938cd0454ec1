#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

// The request records of the Passport calls. Each is a plain value made by the account services
// and the China screens, handed to its call and dropped when the call returns. toJSON() writes one
// JSON object with each field under its own name: required texts always (also when empty),
// optional ones only when present (never as null). The records check nothing; an empty value
// simply does not reach the signed query.
//
// Personal fields (passportId, phone, bindPhone, email, realName, name, idCardNo, cardId) are
// encrypted by the Passport address builder, not here. password and newPassword carry the digest
// text made by the caller, never a plain password.

namespace VeskAPI {

// "oneClickLogin": the carrier kit's token, the app's bundle identifier (empty when it has none)
// and the request time in milliseconds since 1970, written as a JSON integer.
struct OneClickLoginRequest {
  std::string oneClickToken;
  std::string packageName;
  std::int64_t timestamp;

  OneClickLoginRequest(std::string oneClickToken, std::string packageName, std::int64_t timestamp);
  nlohmann::json toJSON() const;
  // All three members required, "timestamp" as a JSON integer; nothing when the object breaks
  // that or is not an object.
  static std::optional<OneClickLoginRequest> fromJSON(const nlohmann::json& json);
};

// "loginByThirdParty": a sign-in through another platform ("4" for Sign in with Apple).
struct ThirdpartyLoginRequest {
  std::string thirdPartyUid;
  std::string accessToken;
  std::string thirdPartyType;

  ThirdpartyLoginRequest(std::string thirdPartyUid, std::string accessToken,
                         std::string thirdPartyType);
  nlohmann::json toJSON() const;
};

// "createCaptcha": the account the man-machine captcha is for and the operation it guards.
struct CreateCaptchaRequest {
  std::string account;
  std::string action;

  CreateCaptchaRequest(std::string account, std::string action);
  nlohmann::json toJSON() const;
};

// "loginCaptcha": asks for an SMS login code.
struct LoginCaptchaRequest {
  std::string passportId;
  std::string captchaId;                     // assignable
  std::optional<std::string> captchaResult;  // assignable; absent when the captcha was skipped

  LoginCaptchaRequest(std::string passportId, std::string captchaId,
                      std::optional<std::string> captchaResult = std::nullopt);
  nlohmann::json toJSON() const;
};

// "sendSmsCaptcha" or "sendEmailCaptcha": asks for a registration code.
struct RegistCaptchaRequest {
  std::string passportId;
  std::optional<std::string> email;             // assignable
  std::optional<std::string> phone;             // assignable
  std::optional<std::string> phoneCountryCode;  // assignable
  std::string captchaId;                        // assignable
  std::optional<std::string> captchaResult;     // assignable

  RegistCaptchaRequest(std::string passportId, std::optional<std::string> email,
                       std::optional<std::string> phone,
                       std::optional<std::string> phoneCountryCode, std::string captchaId,
                       std::optional<std::string> captchaResult = std::nullopt);
  nlohmann::json toJSON() const;
};

// "verifyCaptcha": checks a verification code sent to a phone or an e-mail address.
struct ValidateCaptchaRequest {
  std::optional<std::string> email;  // assignable
  std::optional<std::string> phone;  // assignable
  std::string captcha;

  ValidateCaptchaRequest(std::optional<std::string> email, std::optional<std::string> phone,
                         std::string captcha);
  nlohmann::json toJSON() const;
};

// "register": registration with identity details.
struct RegistAccountRequest {
  std::string phoneCountryCode;
  std::string realName;
  std::string idCardNo;
  std::optional<std::string> phone;  // assignable
  std::optional<std::string> email;  // assignable
  std::optional<std::string> code;
  std::optional<std::string> password;  // assignable
  std::optional<std::string> bindPhone;

  RegistAccountRequest(std::string phoneCountryCode, std::string realName, std::string idCardNo,
                       std::optional<std::string> phone = std::nullopt,
                       std::optional<std::string> email = std::nullopt,
                       std::optional<std::string> code = std::nullopt,
                       std::optional<std::string> password = std::nullopt,
                       std::optional<std::string> bindPhone = std::nullopt);
  nlohmann::json toJSON() const;
};

// "verifyCardId": the real-name check.
struct VerifyCardIDRequest {
  std::string cardId;
  std::string passportId;
  std::string name;

  VerifyCardIDRequest(std::string cardId, std::string passportId, std::string name);
  nlohmann::json toJSON() const;
};

// "bindPhoneCaptcha": asks for a phone-binding code.
struct BindingPhoneCaptchaRequest {
  std::string passportId;
  std::string phone;

  BindingPhoneCaptchaRequest(std::string passportId, std::string phone);
  nlohmann::json toJSON() const;
};

// "bindPhone" and "safeBindPhone": binds a phone number with the code sent to it.
struct BindPhoneRequest {
  std::string captcha;
  std::string passportId;
  std::string phone;
  std::string token;

  BindPhoneRequest(std::string captcha, std::string passportId, std::string phone,
                   std::string token);
  nlohmann::json toJSON() const;
};

// "sendSafeCaptcha": a security code to the bound phone before rebinding.
struct SendSafeCaptchaRequest {
  std::string passportId;
  std::string token;

  SendSafeCaptchaRequest(std::string passportId, std::string token);
  nlohmann::json toJSON() const;
};

// "verifySafeCaptcha": checks that security code.
struct VerifySafeCaptchaRequest {
  std::string passportId;
  std::string token;
  std::string safeCaptcha;

  VerifySafeCaptchaRequest(std::string passportId, std::string token, std::string safeCaptcha);
  nlohmann::json toJSON() const;
};

// "sendSafeBindPhoneCaptcha": a code to the new phone when rebinding.
struct BindPhoneSafeCaptchaRequest {
  std::string passportId;
  std::string phone;
  std::string token;

  BindPhoneSafeCaptchaRequest(std::string passportId, std::string phone, std::string token);
  nlohmann::json toJSON() const;
};

// "forgotPassword": asks for a password-reset code.
struct ForgotPasswordRequest {
  std::string passportId;
  std::string captchaId;                     // assignable
  std::optional<std::string> captchaResult;  // assignable
  std::optional<std::string> token;          // assignable

  ForgotPasswordRequest(std::string passportId, std::string captchaId,
                        std::optional<std::string> captchaResult = std::nullopt,
                        std::optional<std::string> token = std::nullopt);
  nlohmann::json toJSON() const;
};

// "changePassword": sets a new password (its digest) with the code.
struct ChangePasswordRequest {
  std::string captcha;
  std::string newPassword;
  std::string passportId;
  std::optional<std::string> phone;  // assignable
  std::optional<std::string> email;  // assignable

  ChangePasswordRequest(std::string captcha, std::string newPassword, std::string passportId,
                        std::optional<std::string> phone = std::nullopt,
                        std::optional<std::string> email = std::nullopt);
  nlohmann::json toJSON() const;
};

}  // namespace VeskAPI
