/*
 * Builds the Passport request records and turns each into a JSON object. A constructor moves the
 * caller's texts into the fields without checking them; toJSON() then writes the required fields
 * as fixed pairs and hands the optional ones to writeOptional, so an absent option leaves no key
 * at all. Only the one-click login record can also be read back from JSON. The records share no
 * state, and the key texts are the names the other side sees, so changing one changes what is
 * sent.
 */
#include "VeskAPI/PassportRequests.h"

#include <utility>

#include "NetWorking/API/Passport/PassportJSONFields.h"
#include "NetWorking/API/Passport/PassportLoginRequests.h"

namespace VeskAPI {

using nlohmann::json;
using PassportJSON::writeOptional;

// Each parameter has its field's name: inside the parentheses the name means the parameter,
// outside them the field. The texts are taken by value and moved, which spares a copy when the
// caller passes a temporary. Code added to the constructor body would see the moved-from parameter
// under the plain name, not the field. The other constructors here follow the same pattern.
AccountLoginRequest::AccountLoginRequest(std::string passportId, std::string password,
                                         std::string captchaId,
                                         std::optional<std::string> captchaResult)
    : passportId(std::move(passportId)),
      password(std::move(password)),
      captchaId(std::move(captchaId)),
      captchaResult(std::move(captchaResult)) {}

// The password is written exactly as given: nothing is hashed here, so the digest must be made
// before the record is built.
json AccountLoginRequest::toJSON() const {
  json object = {{"passportId", passportId}, {"password", password}, {"captchaId", captchaId}};
  // An empty text still counts as present: a captchaResult of "" is written as "", while
  // std::nullopt leaves the key out.
  writeOptional(object, "captchaResult", captchaResult);
  return object;
}

PhoneLoginRequest::PhoneLoginRequest(std::string passportId, std::string captcha)
    : passportId(std::move(passportId)), captcha(std::move(captcha)) {}

json PhoneLoginRequest::toJSON() const {
  // The braces give an object, not an array, because every inner list has two elements and starts
  // with a text. One inner list of another length would turn the whole value into an array of
  // arrays.
  return {{"passportId", passportId}, {"captcha", captcha}};
}

OneClickLoginRequest::OneClickLoginRequest(std::string oneClickToken, std::string packageName,
                                           std::int64_t timestamp)
    : oneClickToken(std::move(oneClickToken)),
      packageName(std::move(packageName)),
      timestamp(timestamp) {}

// The timestamp goes out as a JSON integer, not as text, which is the form that fromJSON() takes
// back.
json OneClickLoginRequest::toJSON() const {
  return {{"oneClickToken", oneClickToken}, {"packageName", packageName}, {"timestamp", timestamp}};
}

std::optional<OneClickLoginRequest> OneClickLoginRequest::fromJSON(const json& object) {
  if (!object.is_object()) return std::nullopt;
  // The empty texts and the 0 are placeholders that never leave this function: the record is
  // returned only after all three reads have overwritten them.
  OneClickLoginRequest request("", "", 0);
  if (!PassportJSON::readRequired(object, "oneClickToken", request.oneClickToken) ||
      !PassportJSON::readRequired(object, "packageName", request.packageName) ||
      !PassportJSON::readRequired(object, "timestamp", request.timestamp)) {
    return std::nullopt;
  }
  return request;
}

ThirdpartyLoginRequest::ThirdpartyLoginRequest(std::string thirdPartyUid, std::string accessToken,
                                               std::string thirdPartyType)
    : thirdPartyUid(std::move(thirdPartyUid)),
      accessToken(std::move(accessToken)),
      thirdPartyType(std::move(thirdPartyType)) {}

json ThirdpartyLoginRequest::toJSON() const {
  return {{"thirdPartyUid", thirdPartyUid},
          {"accessToken", accessToken},
          {"thirdPartyType", thirdPartyType}};
}

CreateCaptchaRequest::CreateCaptchaRequest(std::string account, std::string action)
    : account(std::move(account)), action(std::move(action)) {}

json CreateCaptchaRequest::toJSON() const { return {{"account", account}, {"action", action}}; }

LoginCaptchaRequest::LoginCaptchaRequest(std::string passportId, std::string captchaId,
                                         std::optional<std::string> captchaResult)
    : passportId(std::move(passportId)),
      captchaId(std::move(captchaId)),
      captchaResult(std::move(captchaResult)) {}

json LoginCaptchaRequest::toJSON() const {
  json object = {{"passportId", passportId}, {"captchaId", captchaId}};
  writeOptional(object, "captchaResult", captchaResult);
  return object;
}

// The e-mail comes before the phone here, whereas RegistAccountRequest and ChangePasswordRequest
// take the phone first. Both are optional texts, so swapped arguments compile and end up under the
// wrong key.
RegistCaptchaRequest::RegistCaptchaRequest(std::string passportId, std::optional<std::string> email,
                                           std::optional<std::string> phone,
                                           std::optional<std::string> phoneCountryCode,
                                           std::string captchaId,
                                           std::optional<std::string> captchaResult)
    : passportId(std::move(passportId)),
      email(std::move(email)),
      phone(std::move(phone)),
      phoneCountryCode(std::move(phoneCountryCode)),
      captchaId(std::move(captchaId)),
      captchaResult(std::move(captchaResult)) {}

// The e-mail and the phone are written independently: giving both or neither is not refused here,
// so that choice is left to the caller.
json RegistCaptchaRequest::toJSON() const {
  json object = {{"passportId", passportId}, {"captchaId", captchaId}};
  writeOptional(object, "email", email);
  writeOptional(object, "phone", phone);
  writeOptional(object, "phoneCountryCode", phoneCountryCode);
  writeOptional(object, "captchaResult", captchaResult);
  return object;
}

ValidateCaptchaRequest::ValidateCaptchaRequest(std::optional<std::string> email,
                                               std::optional<std::string> phone,
                                               std::string captcha)
    : email(std::move(email)), phone(std::move(phone)), captcha(std::move(captcha)) {}

json ValidateCaptchaRequest::toJSON() const {
  // A single pair needs both levels of braces. With one level, the two texts would become the
  // array ["captcha", ...], and writeOptional could not add a key to it.
  json object = {{"captcha", captcha}};
  writeOptional(object, "email", email);
  writeOptional(object, "phone", phone);
  return object;
}

// The last five arguments share one type, so only their position tells them apart. With a phone
// but no e-mail, std::nullopt must hold the e-mail's place, or the code would be sent as "email".
RegistAccountRequest::RegistAccountRequest(std::string phoneCountryCode, std::string realName,
                                           std::string idCardNo, std::optional<std::string> phone,
                                           std::optional<std::string> email,
                                           std::optional<std::string> code,
                                           std::optional<std::string> password,
                                           std::optional<std::string> bindPhone)
    : phoneCountryCode(std::move(phoneCountryCode)),
      realName(std::move(realName)),
      idCardNo(std::move(idCardNo)),
      phone(std::move(phone)),
      email(std::move(email)),
      code(std::move(code)),
      password(std::move(password)),
      bindPhone(std::move(bindPhone)) {}

json RegistAccountRequest::toJSON() const {
  json object = {
      {"phoneCountryCode", phoneCountryCode}, {"realName", realName}, {"idCardNo", idCardNo}};
  writeOptional(object, "phone", phone);
  writeOptional(object, "email", email);
  writeOptional(object, "code", code);
  writeOptional(object, "password", password);
  writeOptional(object, "bindPhone", bindPhone);
  return object;
}

VerifyCardIDRequest::VerifyCardIDRequest(std::string cardId, std::string passportId,
                                         std::string name)
    : cardId(std::move(cardId)), passportId(std::move(passportId)), name(std::move(name)) {}

// The order of the pairs does not matter: nlohmann::json keeps the keys of an object sorted, so
// this is written out as cardId, name, passportId.
json VerifyCardIDRequest::toJSON() const {
  return {{"cardId", cardId}, {"passportId", passportId}, {"name", name}};
}

BindingPhoneCaptchaRequest::BindingPhoneCaptchaRequest(std::string passportId, std::string phone)
    : passportId(std::move(passportId)), phone(std::move(phone)) {}

json BindingPhoneCaptchaRequest::toJSON() const {
  return {{"passportId", passportId}, {"phone", phone}};
}

// The captcha comes first here but last in PhoneLoginRequest. All four arguments are plain texts,
// so the compiler does not notice a swap.
BindPhoneRequest::BindPhoneRequest(std::string captcha, std::string passportId, std::string phone,
                                   std::string token)
    : captcha(std::move(captcha)),
      passportId(std::move(passportId)),
      phone(std::move(phone)),
      token(std::move(token)) {}

json BindPhoneRequest::toJSON() const {
  return {{"captcha", captcha}, {"passportId", passportId}, {"phone", phone}, {"token", token}};
}

SendSafeCaptchaRequest::SendSafeCaptchaRequest(std::string passportId, std::string token)
    : passportId(std::move(passportId)), token(std::move(token)) {}

json SendSafeCaptchaRequest::toJSON() const {
  return {{"passportId", passportId}, {"token", token}};
}

VerifySafeCaptchaRequest::VerifySafeCaptchaRequest(std::string passportId, std::string token,
                                                   std::string safeCaptcha)
    : passportId(std::move(passportId)),
      token(std::move(token)),
      safeCaptcha(std::move(safeCaptcha)) {}

json VerifySafeCaptchaRequest::toJSON() const {
  return {{"passportId", passportId}, {"token", token}, {"safeCaptcha", safeCaptcha}};
}

BindPhoneSafeCaptchaRequest::BindPhoneSafeCaptchaRequest(std::string passportId, std::string phone,
                                                         std::string token)
    : passportId(std::move(passportId)), phone(std::move(phone)), token(std::move(token)) {}

json BindPhoneSafeCaptchaRequest::toJSON() const {
  return {{"passportId", passportId}, {"phone", phone}, {"token", token}};
}

ForgotPasswordRequest::ForgotPasswordRequest(std::string passportId, std::string captchaId,
                                             std::optional<std::string> captchaResult,
                                             std::optional<std::string> token)
    : passportId(std::move(passportId)),
      captchaId(std::move(captchaId)),
      captchaResult(std::move(captchaResult)),
      token(std::move(token)) {}

json ForgotPasswordRequest::toJSON() const {
  json object = {{"passportId", passportId}, {"captchaId", captchaId}};
  writeOptional(object, "captchaResult", captchaResult);
  writeOptional(object, "token", token);
  return object;
}

ChangePasswordRequest::ChangePasswordRequest(std::string captcha, std::string newPassword,
                                             std::string passportId,
                                             std::optional<std::string> phone,
                                             std::optional<std::string> email)
    : captcha(std::move(captcha)),
      newPassword(std::move(newPassword)),
      passportId(std::move(passportId)),
      phone(std::move(phone)),
      email(std::move(email)) {}

// As with the account login, the new password is written as given, with no hashing on the way.
json ChangePasswordRequest::toJSON() const {
  json object = {{"captcha", captcha}, {"newPassword", newPassword}, {"passportId", passportId}};
  writeOptional(object, "phone", phone);
  writeOptional(object, "email", email);
  return object;
}

}  // namespace VeskAPI
