/*
 * Fills the current player's record from server replies and carries a small part of it across
 * launches. update and updateVerify each replace their own group of fields in one fields_.update
 * call. save and load handle just the token, passport id and login type, so the other fields have
 * to be filled again after a restart. clear ends the login in memory and in storage.
 */
#include "VeskAPI/CHUserModel.h"

#include <limits>

#include "China/CHUserStore.h"
#include "NetWorking/API/JSONCoding.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/UtilKeychain.h"
#include "platform/foundation/UserDefaults.h"

// Where the current record persists: the token in the app's keychain item store (it signs the
// player in), the passport id and the login type in user defaults.
namespace VeskAPI {

namespace {
// save, load and clear must agree on these keys; a changed key leaves values stored earlier
// unread.
const char* const kTokenKey = "token";
const char* const kPassportKey = "passport";
const char* const kLoginTypeKey = "login_type";
}  // namespace

CHUserRecord::~CHUserRecord() = default;

void CHUserModel::update(const PassportResponse& reply) {
  // Types other than 0, 1 and 4 keep this name, so 3 gives "Other".
  std::string kind = "Other";
  if (reply.accountType == 0) kind = "Phone";
  if (reply.accountType == 1) kind = "Email";
  if (reply.accountType == 4) kind = "AppleID";
  // Absent optionals overwrite with an empty string, so no value of a previous player survives in
  // these fields.
  fields_.update([&](Fields& fields) {
    fields.token = reply.token.value_or("");
    fields.uid = reply.uid.value_or("");
    fields.passportID = reply.passportId.value_or("");
    fields.bindMobile = reply.fuzzyMobile.value_or("");
    fields.certification = reply.certification.value_or("");
    fields.hasBindedPhone = reply.hasBindedPhone;
    fields.forceBindPhone = reply.forceBindPhone;
    // A reply that doesn't say counts as needing the ID card check.
    fields.needVerifyIdCard = reply.needVerifyIdCard.value_or(true);
    // Moved out of the captured local, so this lambda must run only once per call.
    fields.accountType = std::move(kind);
    fields.isLogin = true;
  });
}

void CHUserModel::updateVerify(const VerifySessionResponse& reply) {
  fields_.update([&](Fields& fields) {
    // Without a result the values of an earlier verification are wiped, not kept.
    if (!reply.result) {
      fields.cpUid.clear();
      fields.qjUid.clear();
      fields.verifySign.clear();
      fields.verifyTimestamp = 0;
      return;
    }
    fields.cpUid = reply.result->userInfo.cpUid;
    fields.qjUid = reply.result->accessToken.uid;
    fields.verifySign = reply.result->accessToken.verifySign;
    fields.verifyTimestamp = reply.result->accessToken.verifyTimestamp;
  });
}

void CHUserModel::save() const {
  // save() runs on the main thread, the only writer, so the three values belong together.
  Util::keychain().set(kTokenKey, token());
  auto& defaults = VeskPlatform::UserDefaults::standard();
  defaults.set(kPassportKey, passportID());
  defaults.set(kLoginTypeKey, loginType());
}

void CHUserModel::load() {
  // The converter accepts a legacy value only if it is a JSON string; any other kind counts as no
  // token.
  const auto token = CHUserStore::read(kTokenKey, [](const nlohmann::json& legacy) {
    return legacy.is_string() ? std::optional<std::string>(legacy.get<std::string>())
                              : std::nullopt;
  });
  setToken(token.value_or(""));
  auto& defaults = VeskPlatform::UserDefaults::standard();
  setPassportID(defaults.string(kPassportKey).value_or(""));
  const auto storedType = defaults.object(kLoginTypeKey);
  const auto integer = storedType ? jsonInt64(*storedType) : std::nullopt;
  // Checked before the cast to int: a stored 3000000000 is above 2147483647, so the login type
  // becomes 1, as it does for a missing or non-integer value.
  const bool fits = integer && *integer >= std::numeric_limits<int>::min() &&
                    *integer <= std::numeric_limits<int>::max();
  setLoginType(fits ? static_cast<int>(*integer) : 1);
}

// The stored token and passport id go too, or the next load would bring them back. The login type
// stays stored.
void CHUserModel::clear() {
  fields_.update([](Fields& fields) {
    fields.isLogin = false;
    fields.passportID.clear();
    fields.token.clear();
  });
  VeskPlatform::UserDefaults::standard().removeObject(kPassportKey);
  Util::keychain().remove(kTokenKey);
}

// Changes the record in memory only; an entry that yields no text sets its field to empty.
void CHUserModel::setup(const nlohmann::json& dict) {
  const JSONCodingReader entry(dict);
  setPassportID(entry.textIfText("passport").value_or(""));
  setToken(entry.textIfText("token").value_or(""));
}

}  // namespace VeskAPI
