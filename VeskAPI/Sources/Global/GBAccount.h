#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/LockedFields.h"

namespace VeskAPI {

// The Global flavour's account record: the signed-in player as the SDK server reported it. One
// instance for the process, made on first use, never stored, so every start begins signed out
// (0, "" and true stand for unset). The login and pay services write it on the main thread;
// readers may be on any thread, so every field goes through an accessor under the record's lock.
class GBAccount {
 public:
  static GBAccount& shared();

  // SDK-side user id.
  std::int64_t userID() const { return fields_.get(&Fields::userID); }
  void setUserID(std::int64_t value) { fields_.set(&Fields::userID, value); }
  // Game-side user id.
  std::int64_t cpUid() const { return fields_.get(&Fields::cpUid); }
  void setCpUid(std::int64_t value) { fields_.set(&Fields::cpUid, value); }
  // SDK access token.
  std::string token() const { return fields_.get(&Fields::token); }
  void setToken(std::string value) { fields_.set(&Fields::token, std::move(value)); }
  std::int64_t relateType() const { return fields_.get(&Fields::relateType); }
  void setRelateType(std::int64_t value) { fields_.set(&Fields::relateType, value); }
  bool newUser() const { return fields_.get(&Fields::newUser); }
  void setNewUser(bool value) { fields_.set(&Fields::newUser, value); }
  // Raw value of the platform kind of the last successful login or bind.
  int loginType() const { return fields_.get(&Fields::loginType); }
  void setLoginType(int value) { fields_.set(&Fields::loginType, value); }

  // Fills the record from a successful login or bind reply: "result" holds the access-token object
  // (under "access_token" for a device login, "accesstoken" otherwise, with "id" and "newUser")
  // and "userinfo" ("uid", "cpUid", "relateType", 64-bit integers). A member of another type, or
  // an integer beyond 64 signed bits, takes its start value.
  // A reply without the "result", access-token or "userinfo" object changes nothing and gives
  // false. loginType is left to the caller.
  bool update(const nlohmann::json& json, bool isDeviceLogin);

  // Signs out: every field back to its start value except loginType, which keeps its value.
  void clear();

 private:
  GBAccount() = default;

  struct Fields {
    std::int64_t userID = 0;
    std::int64_t cpUid = 0;
    std::string token;
    std::int64_t relateType = 0;
    bool newUser = true;
    int loginType = 0;
  };

  LockedFields<Fields> fields_;
};

}  // namespace VeskAPI
