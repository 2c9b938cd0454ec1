/*
 * Converts Passport replies between JSON and records. Each fromJSON() fills a fresh record and
 * hands it out only when all its reads have succeeded, so the caller gets a complete record or
 * std::nullopt, never a half-filled one. The toJSON() methods write the same keys that fromJSON()
 * reads; the deletion address reply is only read. The value of `code` is not judged here: a reply
 * that reports an error parses like any other if its required members are there.
 */
#include "NetWorking/API/Passport/PassportJSONFields.h"
#include "VeskAPI/CreateCaptchaResponse.h"
#include "VeskAPI/DeletionAccountUrlResponse.h"
#include "VeskAPI/PassportResponse.h"

namespace VeskAPI {

using nlohmann::json;
using PassportJSON::readOptional;
using PassportJSON::readRequired;
using PassportJSON::writeOptional;

json PassportResponse::toJSON() const {
  json object = {{"code", code},
                 {"msg", msg},
                 {"hasBindedPhone", hasBindedPhone},
                 {"forceBindPhone", forceBindPhone}};
  // A member that arrived as null is absent in the record, so writing the record back drops its
  // key instead of restoring the null.
  writeOptional(object, "certification", certification);
  writeOptional(object, "fuzzyMobile", fuzzyMobile);
  writeOptional(object, "passportId", passportId);
  writeOptional(object, "uid", uid);
  writeOptional(object, "token", token);
  writeOptional(object, "needVerifyIdCard", needVerifyIdCard);
  writeOptional(object, "accountType", accountType);
  return object;
}

std::optional<PassportResponse> PassportResponse::fromJSON(const json& object) {
  if (!object.is_object()) return std::nullopt;
  PassportResponse r;
  // The chain stops at the first member that does not fit. Optional members count too: a null uid
  // reads as absent, but a uid of the wrong JSON type refuses the whole reply.
  bool ok = readRequired(object, "code", r.code) && readRequired(object, "msg", r.msg) &&
            readRequired(object, "hasBindedPhone", r.hasBindedPhone) &&
            readRequired(object, "forceBindPhone", r.forceBindPhone) &&
            readOptional(object, "certification", r.certification) &&
            readOptional(object, "fuzzyMobile", r.fuzzyMobile) &&
            readOptional(object, "passportId", r.passportId) &&
            readOptional(object, "uid", r.uid) && readOptional(object, "token", r.token) &&
            readOptional(object, "needVerifyIdCard", r.needVerifyIdCard) &&
            readOptional(object, "accountType", r.accountType);
  if (!ok) return std::nullopt;
  return r;
}

json CreateCaptchaResponse::CaptchaConfig::toJSON() const {
  return {{"captcha_app_id", captchaAppId}, {"aid_encrypted", aidEncrypted}};
}

std::optional<CreateCaptchaResponse::CaptchaConfig> CreateCaptchaResponse::CaptchaConfig::fromJSON(
    const json& object) {
  if (!object.is_object()) return std::nullopt;
  CaptchaConfig config;
  if (!readRequired(object, "captcha_app_id", config.captchaAppId) ||
      !readRequired(object, "aid_encrypted", config.aidEncrypted)) {
    return std::nullopt;
  }
  return config;
}

json CreateCaptchaResponse::toJSON() const {
  json object = {{"code", code}, {"msg", msg}, {"captchaId", captchaId}};
  writeOptional(object, "captchaProvider", captchaProvider);
  // The nested settings go through their own toJSON(), which supplies the underscored key names;
  // without settings the key is left out.
  if (captchaConfig) object["captchaConfig"] = captchaConfig->toJSON();
  return object;
}

std::optional<CreateCaptchaResponse> CreateCaptchaResponse::fromJSON(const json& object) {
  if (!object.is_object()) return std::nullopt;
  CreateCaptchaResponse r;
  if (!readRequired(object, "code", r.code) || !readRequired(object, "msg", r.msg) ||
      !readRequired(object, "captchaId", r.captchaId) ||
      !readOptional(object, "captchaProvider", r.captchaProvider)) {
    return std::nullopt;
  }
  auto config = object.find("captchaConfig");
  // A missing or null captchaConfig leaves the field empty and the reply stands. An empty object
  // {} is present but lacks both required members, so the whole reply is refused.
  if (config != object.end() && !config->is_null()) {
    r.captchaConfig = CaptchaConfig::fromJSON(*config);
    if (!r.captchaConfig) return std::nullopt;  // present but not a valid settings object
  }
  return r;
}

std::optional<DeletionAccountUrlResponse> DeletionAccountUrlResponse::fromJSON(const json& object) {
  if (!object.is_object()) return std::nullopt;
  DeletionAccountUrlResponse r;
  if (!readRequired(object, "code", r.code) || !readRequired(object, "msg", r.msg) ||
      !readRequired(object, "deletionAccountUrl", r.deletionAccountUrl)) {
    return std::nullopt;
  }
  return r;
}

}  // namespace VeskAPI
