// The SDK server's Global account calls: device login, channel login, bind, logout and account
// deletion. Every call carries the client fields and an MD5 signature with the signing secret;
// replies carry an integer "code" and a "reason". Accounts are kept with the rest of the state.
#include <string>

#include "EmulatorImpl.h"
#include "GlobalReplies.h"

namespace VeskEmulator {

using namespace GlobalReplies;

namespace {

nlohmann::json loginResult(const GlobalAccount& account, bool newUser, const char* tokenKey) {
  return {{tokenKey, {{"id", account.accessToken}, {"newUser", newUser}}},
          {"userinfo",
           {{"uid", account.uid}, {"cpUid", account.cpUid}, {"relateType", account.relateType}}}};
}

std::optional<std::int64_t> number(const std::string& value) {
  if (value.empty() || value.size() > 18) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::stoll(value);
}

}  // namespace

Reply Emulator::Impl::handleGlobalAccount(const std::vector<std::string>& segments,
                                          const nlohmann::json& params) {
  // Some of these addresses end in a slash.
  std::vector<std::string> s = segments;
  if (!s.empty() && s.back().empty()) s.pop_back();
  if (!apps.count(text(params, "app_id"))) return reject("unknown app");
  const AppSettings* signedApp = signedGlobalApp(params);
  if (!signedApp) return reject("sign error");
  const AppSettings& app = *signedApp;

  auto findByKey = [this](const std::string& key) -> GlobalAccount* {
    for (auto& [uid, account] : state.globalAccounts) {
      if (account.channelKeys.count(key)) return &account;
    }
    return nullptr;
  };
  // Logs in the account of `key`, creating it on first use, with a fresh access token.
  auto login = [&](const std::string& key, const char* tokenKey) {
    GlobalAccount* account = findByKey(key);
    const bool created = account == nullptr;
    if (created) {
      const std::int64_t uid = 500000 + std::stoll(nextId());
      account = &state.globalAccounts[uid];
      account->uid = uid;
      account->cpUid = uid + 1000000;
      account->channelKeys.insert(key);
    }
    account->accessToken = "gat-" + std::to_string(account->uid) + "-" + nextId();
    save();
    return success(loginResult(*account, created, tokenKey));
  };

  if (s == std::vector<std::string>{"uout", "auth", "device"}) {
    if (text(params, "app_channel") != "1") return reject("app_channel must be 1");
    const std::string device = text(params, "device_id");
    if (device.empty()) return reject("missing device_id");
    return login("1:" + device, "access_token");
  }

  if (s == std::vector<std::string>{"uchannel", "auth", "login"}) {
    const std::string channel = text(params, "app_channel");
    const std::string token = text(params, "auth_token");
    if (channel.empty() || token.empty()) return reject("missing app_channel or auth_token");
    if (text(params, "release_version") != app.planId) return reject("unknown release_version");
    const bool byUid = channel == "7" || channel == "3";  // Apple and Facebook name their user
    const std::string user = byUid ? text(params, "uid") : token;
    if (user.empty()) return reject("missing uid");
    return login(channel + ":" + user, "accesstoken");
  }

  if (s.size() == 6 && s[0] == "uchannel" && s[1] == "relate" && s[2] == "bind") {
    if (s[3] != app.appId || s[5] != app.planId) return reject("unknown app or plan");
    const std::string& type = s[4];
    if (text(params, "authType") != type || text(params, "auth_type") != type)
      return reject("auth type does not match the address");
    const std::string token = text(params, "auth_token");
    if (token.empty() || text(params, "channel_token") != token)
      return reject("missing auth_token");
    const auto uid = number(text(params, "uid"));
    auto account = uid ? state.globalAccounts.find(*uid) : state.globalAccounts.end();
    if (account == state.globalAccounts.end()) return refusal(1, "account not found", false);
    std::string user = token;
    if (type == "7") user = text(params, "apple_id");
    if (type == "3") user = text(params, "facebook_id");
    const std::string key = type + ":" + user;
    GlobalAccount* owner = findByKey(key);
    if (owner && owner != &account->second)
      return refusal(2, "already bound to another account", false);
    account->second.channelKeys.insert(key);
    account->second.relateType = number(type).value_or(0);
    save();
    return success(loginResult(account->second, false, "accesstoken"));
  }

  if (s == std::vector<std::string>{"uout", "auth", "logout"}) {
    GlobalAccount* account = globalAccountByToken(text(params, "access_token"));
    if (!account) return refusal(1, "invalid access_token", false);
    account->accessToken.clear();
    save();
    return success();
  }

  if (s == std::vector<std::string>{"uout", "auth", "delete", "account"}) {
    if (text(params, "plan_id") != app.planId) return reject("unknown plan_id");
    const auto uid = number(text(params, "uid"));
    GlobalAccount* account = globalAccountByToken(text(params, "auth_token"));
    if (!account || !uid || account->uid != *uid) return refusal(1, "invalid auth_token", false);
    state.globalAccounts.erase(*uid);
    save();
    return success();
  }

  Reply reply = reject("unknown path");
  reply.status = 404;
  return reply;
}

const AppSettings* Emulator::Impl::appSignedOver(const nlohmann::json& params,
                                                 const std::string& signedText) const {
  auto it = apps.find(text(params, "app_id"));
  if (it == apps.end()) return nullptr;
  const std::string expected = Crypto::md5Hex(signedText + "&" + secret);
  return Crypto::constantTimeEquals(expected, text(params, "sign")) ? &it->second : nullptr;
}

const AppSettings* Emulator::Impl::signedGlobalApp(const nlohmann::json& params) const {
  return appSignedOver(params, Crypto::serialStr(params));
}

const AppSettings* Emulator::Impl::signedGlobalOrderApp(const nlohmann::json& params,
                                                        const Crypto::FormFields& fields) const {
  return appSignedOver(params, Crypto::serialStr(fields));
}

const AppSettings* Emulator::Impl::signedGlobalCheckApp(const nlohmann::json& params,
                                                        const Crypto::FormFields& fields) const {
  // The check parameters are the signed order parameters plus the check members, signed again
  // while the order's "sign" was still among them. The check carries every field of its order
  // but an "orderId" that is not a text, which the client leaves out; so the order's "sign" is
  // the one its fields in the check give, or, for a check without "orderId", the one of a Global
  // order the app created with one. (A check of an order the server never took, the client's own
  // check of a transaction of no running purchase, has the first form.)
  const auto namesOrderId = [](const std::string& key) {
    return key.compare(0, 7, "orderId") == 0 && (key.size() == 7 || key[7] == '[');
  };
  Crypto::FormFields order;
  Crypto::FormFields check;
  bool carriesOrderId = false;
  for (const auto& field : fields) {
    const std::string& key = field.first;
    if (key == "sign") continue;
    check.push_back(field);
    carriesOrderId |= namesOrderId(key);
    if (key != "releaseVersion" && key != "transactionId" && key != "appChannel")
      order.push_back(field);
  }
  const auto signedOver = [&](const std::string& orderSign) {
    Crypto::FormFields withOrderSign = check;
    withOrderSign.emplace_back("sign", orderSign);
    return appSignedOver(params, Crypto::serialStr(withOrderSign, true));
  };
  if (const AppSettings* app =
          signedOver(Crypto::md5Hex(Crypto::serialStr(order) + "&" + secret))) {
    return app;
  }
  if (carriesOrderId) return nullptr;
  for (auto it = state.orders.rbegin(); it != state.orders.rend(); ++it) {
    if (it->flavour != "global" || it->sign.empty() || it->appId != text(params, "app_id") ||
        !it->params.is_object())
      continue;
    bool createdWithOrderId = false;
    for (auto member = it->params.begin(); member != it->params.end(); ++member)
      createdWithOrderId |= namesOrderId(member.key());
    if (!createdWithOrderId) continue;
    if (const AppSettings* app = signedOver(it->sign)) return app;
  }
  return nullptr;
}

GlobalAccount* Emulator::Impl::globalAccountByToken(const std::string& accessToken) {
  if (accessToken.empty()) return nullptr;
  for (auto& [uid, account] : state.globalAccounts) {
    if (account.accessToken == accessToken) return &account;
  }
  return nullptr;
}

}  // namespace VeskEmulator

namespace VeskEmulator {

std::vector<nlohmann::json> Emulator::globalAccounts() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<nlohmann::json> out;
  for (const auto& [uid, account] : impl_->state.globalAccounts) {
    out.push_back({{"uid", uid},
                   {"cpUid", account.cpUid},
                   {"relateType", account.relateType},
                   {"signedIn", !account.accessToken.empty()},
                   {"channels", account.channelKeys}});
  }
  return out;
}

}  // namespace VeskEmulator
