/*
 * Keeps the signed-in player's record by building a complete new set of fields from a server reply
 * and swapping it in under the lock, so that readers never meet a half-filled record.
 */
#include "Global/GBAccount.h"

#include "NetWorking/API/JSONCoding.h"

namespace VeskAPI {

GBAccount& GBAccount::shared() {
  static GBAccount* const account = new GBAccount();  // lives for the process
  return *account;
}

bool GBAccount::update(const nlohmann::json& json, bool isDeviceLogin) {
  // Gives null for a missing or non-object member, so the lookups below can be chained without
  // throwing.
  auto member = [](const nlohmann::json& object, const char* key) -> const nlohmann::json* {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
  };
  const auto* result = member(json, "result");
  const auto* access =
      result ? member(*result, isDeviceLogin ? "access_token" : "accesstoken") : nullptr;
  const auto* info = result ? member(*result, "userinfo") : nullptr;
  // Checked before anything is written, which leaves the previous player intact on a bad reply.
  if (!access || !info) return false;

  auto integer = [](const nlohmann::json& object, const char* key) -> std::int64_t {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return 0;
    return jsonInt64(*it).value_or(0);
  };
  Fields next;
  next.userID = integer(*info, "uid");
  next.cpUid = integer(*info, "cpUid");
  if (const auto it = access->find("id"); it != access->end() && it->is_string()) {
    next.token = it->get<std::string>();
  }
  next.relateType = integer(*info, "relateType");
  if (const auto it = access->find("newUser"); it != access->end() && it->is_boolean()) {
    next.newUser = it->get<bool>();
  }
  fields_.update([&next](Fields& fields) {
    // Copied inside the locked update, so a login type set while the reply was being parsed isn't
    // lost.
    next.loginType = fields.loginType;
    fields = std::move(next);
  });
  return true;
}

void GBAccount::clear() {
  fields_.update([](Fields& fields) {
    const int loginType = fields.loginType;
    fields = Fields{};
    fields.loginType = loginType;
  });
}

}  // namespace VeskAPI
