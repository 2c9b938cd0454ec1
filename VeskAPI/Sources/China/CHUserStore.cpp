#include "China/CHUserStore.h"

#include "VeskAPI/UtilKeychain.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/UserDefaults.h"

namespace VeskAPI {

std::optional<std::string> CHUserStore::read(const std::string& key, const LegacyReader& legacy) {
  const auto keychain = Util::keychain();
  auto& defaults = VeskPlatform::UserDefaults::standard();
  const auto stored = keychain.getString(key);
  const auto old = defaults.object(key);
  if (stored.ok() && stored.value) {
    if (old) defaults.removeObject(key);  // the keychain's item wins; the clear copy goes
    return stored.value;
  }
  if (!old) return std::nullopt;
  auto text = legacy(*old);
  if (!text) return std::nullopt;
  if (const auto failed = keychain.set(key, *text)) {
    // Kept in user defaults until a later launch can move it.
    warning(VeskLogger::login(), "移动旧的登录数据失败",
            {{"key", key}, {"error", describe(*failed)}});
  } else {
    defaults.removeObject(key);
  }
  return text;
}

}  // namespace VeskAPI
