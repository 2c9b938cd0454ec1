#include "VeskAPI/CHUserModel.h"

#include <limits>

#include "NetWorking/API/JSONCoding.h"
#include "VeskAPI/UtilDevice.h"
#include "platform/foundation/UserDefaults.h"

// Where the current record persists: the token in the app's keychain item store (it signs the
// player in), the passport id and the login type in user defaults.
namespace VeskAPI {

namespace {
const char* const kTokenKey = "token";
const char* const kPassportKey = "passport";
const char* const kLoginTypeKey = "login_type";
}  // namespace

void CHUserModel::save() const {
  // save() runs on the main thread, the only writer, so the three values belong together.
  Util::keychain().set(kTokenKey, token());
  auto& defaults = VeskPlatform::UserDefaults::standard();
  defaults.set(kPassportKey, passportID());
  defaults.set(kLoginTypeKey, loginType());
}

void CHUserModel::load() {
  auto stored = Util::keychain().getString(kTokenKey);
  setToken(stored.ok() && stored.value ? *stored.value : std::string());
  auto& defaults = VeskPlatform::UserDefaults::standard();
  setPassportID(defaults.string(kPassportKey).value_or(""));
  const auto storedType = defaults.object(kLoginTypeKey);
  const auto integer = storedType ? jsonInt64(*storedType) : std::nullopt;
  const bool fits = integer && *integer >= std::numeric_limits<int>::min() &&
                    *integer <= std::numeric_limits<int>::max();
  setLoginType(fits ? static_cast<int>(*integer) : 1);
}

void CHUserModel::clear() {
  fields_.update([](Fields& fields) {
    fields.isLogin = false;
    fields.passportID.clear();
    fields.token.clear();
  });
  VeskPlatform::UserDefaults::standard().removeObject(kPassportKey);
  Util::keychain().remove(kTokenKey);
}

void CHUserModel::setup(const nlohmann::json& dict) {
  const JSONCodingReader entry(dict);
  setPassportID(entry.textIfText("passport").value_or(""));
  setToken(entry.textIfText("token").value_or(""));
}

}  // namespace VeskAPI
