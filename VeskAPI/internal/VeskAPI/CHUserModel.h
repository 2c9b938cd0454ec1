#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/CHUserRecord.h"
#include "VeskAPI/LockedFields.h"
#include "VeskAPI/PassportResponse.h"
#include "VeskAPI/VerifySessionResponse.h"
#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The China flavour's record of one player account: the signed-in player (the account service's
// current user, one object for the whole process, filled and cleared in place) or one history
// entry. Shared by reference: the account service, the screens, the payment flows and every event
// hold the same object.
//
// The main thread writes the record; the store drivers' threads and the plug-in modules' event
// handlers read it. Every field is therefore read and written through an accessor that takes the
// record's lock, so each single read or write is atomic; a reader that needs several fields at once
// takes them one by one (the record is only ever written on the main thread).
class CHUserModel : public CHUserRecord {
 public:
  CHUserModel() = default;
  CHUserModel(const CHUserModel&) = delete;
  CHUserModel& operator=(const CHUserModel&) = delete;

  // Passport login token; not empty means a saved login.
  std::string token() const override { return fields_.get(&Fields::token); }
  void setToken(std::string value) { fields_.set(&Fields::token, std::move(value)); }
  // Passport account: account name, phone number or e-mail address.
  std::string passportID() const override { return fields_.get(&Fields::passportID); }
  void setPassportID(std::string value) { fields_.set(&Fields::passportID, std::move(value)); }
  // The bound phone number, masked.
  std::string bindMobile() const override { return fields_.get(&Fields::bindMobile); }
  void setBindMobile(std::string value) { fields_.set(&Fields::bindMobile, std::move(value)); }
  // Passport user id.
  std::string uid() const override { return fields_.get(&Fields::uid); }
  void setUid(std::string value) { fields_.set(&Fields::uid, std::move(value)); }
  // Whether the account must bind a phone before play; absent until a Passport reply.
  std::optional<bool> forceBindPhone() const override {
    return fields_.get(&Fields::forceBindPhone);
  }
  void setForceBindPhone(std::optional<bool> value) { fields_.set(&Fields::forceBindPhone, value); }
  std::optional<bool> hasBindedPhone() const override {
    return fields_.get(&Fields::hasBindedPhone);
  }
  void setHasBindedPhone(std::optional<bool> value) { fields_.set(&Fields::hasBindedPhone, value); }
  // Whether the player must pass real-name verification; absent until a Passport reply.
  std::optional<bool> needVerifyIdCard() const override {
    return fields_.get(&Fields::needVerifyIdCard);
  }
  void setNeedVerifyIdCard(std::optional<bool> value) {
    fields_.set(&Fields::needVerifyIdCard, value);
  }
  // Game-side user id, from the session verification.
  std::string cpUid() const override { return fields_.get(&Fields::cpUid); }
  void setCpUid(std::string value) { fields_.set(&Fields::cpUid, std::move(value)); }
  // Session signature and its time, from the session verification.
  std::string verifySign() const override { return fields_.get(&Fields::verifySign); }
  void setVerifySign(std::string value) { fields_.set(&Fields::verifySign, std::move(value)); }
  std::int64_t verifyTimestamp() const override { return fields_.get(&Fields::verifyTimestamp); }
  void setVerifyTimestamp(std::int64_t value) { fields_.set(&Fields::verifyTimestamp, value); }
  // SDK-side user id, from the session verification.
  std::string qjUid() const override { return fields_.get(&Fields::qjUid); }
  void setQjUid(std::string value) { fields_.set(&Fields::qjUid, std::move(value)); }
  // Real-name certification state.
  std::string certification() const { return fields_.get(&Fields::certification); }
  void setCertification(std::string value) {
    fields_.set(&Fields::certification, std::move(value));
  }
  // A Passport login filled the record and no sign-out has cleared it since.
  bool isLogin() const { return fields_.get(&Fields::isLogin); }
  void setIsLogin(bool value) { fields_.set(&Fields::isLogin, value); }
  // The passport id that the last carrier one-click login returned.
  std::string oneClickLoginPhoneNum() const { return fields_.get(&Fields::oneClickLoginPhoneNum); }
  void setOneClickLoginPhoneNum(std::string value) {
    fields_.set(&Fields::oneClickLoginPhoneNum, std::move(value));
  }
  // The last login was a carrier one-click login.
  bool isOneClickLogin() const { return fields_.get(&Fields::isOneClickLogin); }
  void setIsOneClickLogin(bool value) { fields_.set(&Fields::isOneClickLogin, value); }
  // Kind of login: 1 account and password, SMS code, one-click or registration; 2 Apple.
  int loginType() const { return fields_.get(&Fields::loginType); }
  void setLoginType(int value) { fields_.set(&Fields::loginType, value); }
  // "Phone", "Email", "AppleID" or "Other".
  std::string accountType() const { return fields_.get(&Fields::accountType); }
  void setAccountType(std::string value) { fields_.set(&Fields::accountType, std::move(value)); }
  // The last login counts as a registration.
  bool isRegist() const { return fields_.get(&Fields::isRegist); }
  void setIsRegist(bool value) { fields_.set(&Fields::isRegist, value); }

  // Fills the record from a Passport login reply: token, uid, passport id, masked phone and
  // certification (absent: ""), the two phone flags, needVerifyIdCard (absent: true), the account
  // kind from the integer accountType (0 "Phone", 1 "Email", 4 "AppleID", else "Other"), and
  // isLogin true. The session fields, the login kind and the one-click fields stay.
  void update(const PassportResponse& reply);
  // Takes the session fields from a session verification reply; a reply without "result" empties
  // them (timestamp 0).
  void updateVerify(const VerifySessionResponse& reply);

  // Persists token (keychain item store), passport id and login type (user defaults).
  void save() const;
  // Reads them back (a clear-text token that an earlier install left in user defaults is moved
  // into the keychain store first): a missing or non-text token or passport id gives "", a missing
  // or non-integer login type gives 1. Nothing else changes.
  void load();
  // Signs the record out: isLogin false, passport id and token emptied; removes the stored
  // passport id and token. The stored login type, the session fields and the flags stay.
  void clear();
  // Takes passport id and token from one stored history entry {"passport", "token"}; a missing or
  // non-text member gives "".
  void setup(const nlohmann::json& dict);

 private:
  struct Fields {
    std::string token;
    std::string passportID;
    std::string bindMobile;
    std::string uid;
    std::optional<bool> forceBindPhone;
    std::optional<bool> hasBindedPhone;
    std::optional<bool> needVerifyIdCard;
    std::string cpUid;
    std::string verifySign;
    std::int64_t verifyTimestamp = 0;
    std::string qjUid;
    std::string certification;
    bool isLogin = false;
    std::string oneClickLoginPhoneNum;
    bool isOneClickLogin = false;
    int loginType = 1;
    std::string accountType = "Phone";
    bool isRegist = false;
  };

  LockedFields<Fields> fields_;
};

}  // namespace VeskAPI
