/*
 * Converts the session verification reply between JSON and nested records: the reply holds an
 * optional result, which holds an access token and the user's ids. Each level parses its own
 * object with its own reader and returns std::nullopt on a failed read, and the level above passes
 * that failure on. A bad member deep inside therefore refuses the whole reply.
 */
#include "VeskAPI/VerifySessionResponse.h"

#include "NetWorking/API/JSONCoding.h"

namespace VeskAPI {

using SessionResult = VerifySessionResponse::Result;

nlohmann::json SessionResult::AccessToken::toJSON() const {
  return {{"uid", uid}, {"verifySign", verifySign}, {"verifyTimestamp", verifyTimestamp}};
}

std::optional<SessionResult::AccessToken> SessionResult::AccessToken::fromJSON(
    const nlohmann::json& value) {
  JSONCodingReader reader(value);
  AccessToken token;
  token.uid = reader.text("uid");
  token.verifySign = reader.text("verifySign");
  token.verifyTimestamp = reader.integer("verifyTimestamp");
  if (reader.failed()) return std::nullopt;
  return token;
}

nlohmann::json SessionResult::UserInfo::toJSON() const { return {{"uid", uid}, {"cpUid", cpUid}}; }

std::optional<SessionResult::UserInfo> SessionResult::UserInfo::fromJSON(
    const nlohmann::json& value) {
  JSONCodingReader reader(value);
  UserInfo info;
  info.uid = reader.text("uid");
  info.cpUid = reader.text("cpUid");
  if (reader.failed()) return std::nullopt;
  return info;
}

nlohmann::json SessionResult::toJSON() const {
  // The keys "accesstoken" and "userinfo" are all lower case, unlike the field names, and must
  // stay the same as those in fromJSON().
  return {{"accesstoken", accessToken.toJSON()},
          {"certification", certification},
          {"userinfo", userInfo.toJSON()}};
}

std::optional<SessionResult> SessionResult::fromJSON(const nlohmann::json& value) {
  JSONCodingReader reader(value);
  auto token = AccessToken::fromJSON(reader.required("accesstoken"));
  std::string certification = reader.text("certification");
  auto info = UserInfo::fromJSON(reader.required("userinfo"));
  // The outer reader knows nothing of failures inside the two nested objects, so all three are
  // tested. This must come before the next line, which dereferences both optionals.
  if (reader.failed() || !token || !info) return std::nullopt;
  // The values are matched by position, so their order must follow that of the fields in Result.
  return SessionResult{std::move(*token), std::move(certification), std::move(*info)};
}

nlohmann::json VerifySessionResponse::toJSON() const {
  nlohmann::json object{{"code", code}, {"reason", reason}};
  if (result) object["result"] = result->toJSON();
  return object;
}

std::optional<VerifySessionResponse> VerifySessionResponse::fromJSON(const nlohmann::json& value) {
  JSONCodingReader reader(value);
  VerifySessionResponse response;
  response.code = reader.text("code");
  response.reason = reader.text("reason");
  if (const auto* result = reader.member("result")) {
    response.result = SessionResult::fromJSON(*result);
    if (!response.result) return std::nullopt;
  }
  if (reader.failed()) return std::nullopt;
  return response;
}

}  // namespace VeskAPI
