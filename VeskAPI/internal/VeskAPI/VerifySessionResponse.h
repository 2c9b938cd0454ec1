#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The SDK server's reply to the session verification: the game-side identity and the session
// signature. Holds secrets: never log or print it.
struct VerifySessionResponse {
  struct Result {
    struct AccessToken {
      std::string uid;              // "uid"
      std::string verifySign;       // "verifySign"
      int64_t verifyTimestamp = 0;  // "verifyTimestamp", a JSON integer

      nlohmann::json toJSON() const;
      static std::optional<AccessToken> fromJSON(const nlohmann::json& value);
    };
    struct UserInfo {
      std::string uid;    // "uid"
      std::string cpUid;  // "cpUid": the game-side user id

      nlohmann::json toJSON() const;
      static std::optional<UserInfo> fromJSON(const nlohmann::json& value);
    };

    AccessToken accessToken;    // "accesstoken"
    std::string certification;  // "certification"
    UserInfo userInfo;          // "userinfo"

    nlohmann::json toJSON() const;
    static std::optional<Result> fromJSON(const nlohmann::json& value);
  };

  std::string code;  // "0" means success
  std::string reason;
  std::optional<Result> result;  // missing or null: absent

  bool succeeded() const { return code == "0"; }

  nlohmann::json toJSON() const;
  // Every member of a present "result" is required with its exact JSON type.
  static std::optional<VerifySessionResponse> fromJSON(const nlohmann::json& value);
};

}  // namespace VeskAPI
