// The SDK server: session verification (MD5 signature with the signing secret), the China order
// calls (HMAC-SHA1 keyed with the app key; an order is created only for a signed-in player, with
// its four amounts and quantity present and in range and a paid amount within the total; a
// purchase is credited only when the store vouches for its transaction, only once, and to an open
// order only when the transaction was bought for it) and the unsigned parameter-group switch.
#include <charconv>
#include <chrono>
#include <map>
#include <optional>

#include "EmulatorImpl.h"

namespace VeskEmulator {

namespace {

std::string text(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Reply failure(const std::string& field, const std::string& code, const std::string& message,
              bool rejected) {
  Reply reply;
  reply.body = nlohmann::json{{"code", code}, {field, message}};
  if (rejected) reply.rejection = message;
  return reply;
}

Reply rejectReason(const std::string& message) { return failure("reason", "-1", message, true); }
Reply rejectMsg(const std::string& message) { return failure("msg", "-1", message, true); }

bool hmacValid(const nlohmann::json& params, const std::string& key) {
  const std::string expected = Crypto::hmacSha1Hex(Crypto::serialStr(params), key);
  return Crypto::constantTimeEquals(expected, text(params, "sign"));
}

// An order's amount (in hundredths) or quantity as the form carries it: decimal digits of a whole
// number from zero up to the largest the order's 64-bit integer fields hold. Nothing when the
// field is missing (the client leaves empty fields out), has a sign, a fraction or anything else,
// or is larger.
std::optional<std::int64_t> orderInteger(const nlohmann::json& params, const char* key) {
  const std::string value = text(params, key);
  if (value.empty() || value[0] < '0' || value[0] > '9') return std::nullopt;
  std::int64_t number = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Reply Emulator::Impl::handleSdk(const std::vector<std::string>& s, const nlohmann::json& params) {
  auto appFor = [this](const std::string& appId) -> const AppSettings* {
    auto it = apps.find(appId);
    return it == apps.end() ? nullptr : &it->second;
  };

  if (s.size() == 4 && s[0] == "account" && s[1] == "sdk" && s[2] == "verify-session") {
    const AppSettings* app = appFor(s[3]);
    if (!app || text(params, "app_id") != s[3]) return rejectReason("unknown app");
    const std::string expected = Crypto::md5Hex(Crypto::serialStr(params) + "&" + secret);
    if (!Crypto::constantTimeEquals(expected, text(params, "sign")))
      return rejectReason("sign error");
    auto token = state.tokens.find(text(params, "auth_token"));
    PassportAccount* account = token == state.tokens.end() ? nullptr : findAccount(token->second);
    if (!account) return failure("reason", "-2", "invalid auth_token", false);
    const std::string uid = "u" + account->uid;
    const std::int64_t timestamp = nowMs();
    Reply reply;
    reply.body = nlohmann::json{
        {"code", "0"},
        {"reason", ""},
        {"result",
         {{"accesstoken",
           {{"uid", uid},
            {"verifySign",
             Crypto::md5Hex(uid + ":" + std::to_string(timestamp) + ":" + app->appKey)},
            {"verifyTimestamp", timestamp}}},
          {"certification", account->idCardNo.empty() ? "0" : "1"},
          {"userinfo", {{"uid", uid}, {"cpUid", "cp" + account->uid}}}}}};
    return reply;
  }

  if (s.size() == 4 && s[0] == "pay" && s[1] == "create-order" && !s[2].empty()) {
    const AppSettings* app = appFor(s[3]);
    if (!app) return rejectMsg("unknown app");
    if (!hmacValid(params, app->appKey)) return rejectMsg("sign error");
    if (text(params, "qjAppId") != app->appId) return rejectMsg("qjAppId does not match the app");
    // The buyer: a login token Passport issued, held by the account whose SDK-side id is "uid" (the
    // id the session verification gave it). A well-signed order is refused, not rejected: the
    // client hears why in the reply's message.
    auto token = state.tokens.find(text(params, "tokenId"));
    PassportAccount* buyer = token == state.tokens.end() ? nullptr : findAccount(token->second);
    if (!buyer || text(params, "uid") != "u" + buyer->uid)
      return failure("msg", "-2", "no signed-in player", false);
    // The order's money: every amount and the quantity given, each a whole number of zero or
    // more, and no more to pay than the total.
    std::map<std::string, std::int64_t> money;
    for (const char* key : {"totalAmount", "paidAmount", "productQuantity", "productUnitPrice"}) {
      const auto value = orderInteger(params, key);
      if (!value) {
        return failure("msg", "-3",
                       std::string(params.contains(key) ? "invalid " : "missing ") + key, false);
      }
      money[key] = *value;
    }
    if (money["paidAmount"] > money["totalAmount"])
      return failure("msg", "-3", "paidAmount above totalAmount", false);
    nlohmann::json fields = params;
    fields.erase("sign");
    Order order;
    order.tradeNo = nextTradeNo("T");
    order.status = "created";
    order.appId = app->appId;
    order.params = std::move(fields);
    order.appAccountToken = Crypto::uuidV4();
    state.orders.push_back(order);
    save();
    const nlohmann::json customInfo = {
        {"disableNonChnRegionPayment", app->disableNonChnRegionPayment}};
    Reply reply;
    reply.body = nlohmann::json{{"code", "0"},
                                {"msg", ""},
                                {"data",
                                 {{"tradeNo", order.tradeNo},
                                  {"appAccountToken", order.appAccountToken},
                                  {"customInfo", customInfo.dump()},
                                  {"douyinUopTrack", false}}}};
    return reply;
  }

  if (s.size() == 5 && s[0] == "pay-notify" && s[1] == "apple" && s[2] == "v3") {
    const AppSettings* app = appFor(s[3]);
    if (!app || s[4] != app->planId) return rejectMsg("unknown app or plan");
    if (!hmacValid(params, app->appKey)) return rejectMsg("sign error");
    const std::string transactionId = text(params, "transactionId");
    if (!validTransactionId(transactionId)) return rejectMsg("malformed transactionId");
    ++paymentRequests[transactionId];
    auto paid = [](const std::string& tradeNo) {
      Reply reply;
      reply.body = nlohmann::json{{"code", "0"}, {"msg", ""}, {"data", {{"tradeNo", tradeNo}}}};
      return reply;
    };
    // The same transaction notified again answers with the order it already paid.
    if (const nlohmann::json* credited = creditOf(transactionId))
      return paid((*credited)["tradeNo"].get<std::string>());
    const StoreCheck check = checkStoreRecord(transactionId);
    // A final failure: the client finishes the transaction and stops asking.
    if (!check.payload)
      return failure("msg", "-6", "transaction not verified: " + check.reason, false);
    const nlohmann::json& payload = *check.payload;
    // Final too: the product will not become known by asking again.
    if (!knownProduct(payload))
      return failure("msg", "-6", "unknown product " + payload["productId"].dump(), false);
    const std::string uid = text(params, "uid");
    const std::string token = payload["appAccountToken"];
    const std::string productId = payload["productId"];
    // The order the transaction was bought for: the one whose account token the store's record
    // carries (the client attaches its order's token to the store purchase), of this app and of
    // the record's product. Without that tie (no token, a token no order of this app has, or one
    // of an order of another product or already paid) the transaction is a purchase the server
    // did not expect, such as a charge left by another account or made elsewhere: it is credited
    // to an order of its own, and no open order of the player is touched.
    Order* match = nullptr;
    std::string note = "no matching order";
    for (auto& order : state.orders) {
      if (!token.empty() && order.flavour == "china" && order.appId == app->appId &&
          order.appAccountToken == token)
        match = &order;
    }
    if (match && text(match->params, "productId") != productId) {
      match = nullptr;
      note = "account token of an order of another product";
    } else if (match && match->status == "paid") {
      match = nullptr;
      note = "account token of an order already paid";
    }
    const bool loose = !match;
    if (loose) {
      match = &looseOrder(app->appId, "china", {{"uid", uid}, {"productId", productId}});
    } else {
      // A cancelled order: the money was taken, so it is credited all the same.
      note = match->status == "cancelled" ? "paid after it was cancelled" : "";
    }
    if (!credit(*match, payload, uid, note)) {
      if (loose) state.orders.pop_back();  // made for the credit, which did not happen
      return creditNotKept(ServerKind::sdkMsg);
    }
    return paid(match->tradeNo);
  }

  if (s.size() == 4 && s[0] == "pay" && s[1] == "cancel-order" && !s[2].empty()) {
    const AppSettings* app = appFor(s[3]);
    if (!app) return rejectMsg("unknown app");
    if (!hmacValid(params, app->appKey)) return rejectMsg("sign error");
    if (text(params, "qjAppId") != app->appId) return rejectMsg("qjAppId does not match the app");
    const std::string tradeNo = text(params, "tradeNo");
    if (tradeNo.empty()) return rejectMsg("missing tradeNo");
    for (auto& order : state.orders) {
      if (order.tradeNo == tradeNo && order.appId == app->appId && order.flavour == "china") {
        // A paid order stays paid: the store already took the money.
        if (order.status == "created") {
          order.status = "cancelled";
          order.params["exceptionInfo"] = text(params, "exceptionInfo");
        }
        save();
        Reply reply;
        reply.body = nlohmann::json{{"code", "0"}, {"msg", ""}};
        return reply;
      }
    }
    return failure("msg", "1", "order not found", false);
  }

  if (s.size() == 3 && s[0] == "uout" && s[1] == "other" && s[2] == "switch") {
    for (const char* key : {"app_id", "client_plat", "cp_uid", "sdk_version"}) {
      if (text(params, key).empty()) return rejectReason(std::string("missing parameter ") + key);
    }
    const AppSettings* app = appFor(text(params, "app_id"));
    if (!app) return rejectReason("unknown app");
    auto on = [](const nlohmann::json& config, const char* key) {
      return config.is_object() && config.value(key, nlohmann::json()) == "true";
    };
    Reply reply;
    reply.body = nlohmann::json{
        {"code", "0"},
        {"reason", ""},
        {"result",
         {{"sentry_config", {{"enable", on(app->appConfig, "sentry_enabled") ? "1" : "0"}}},
          {"douyin_uop_config", {{"enable", on(app->appConfig, "douyin_uop_enabled")}}}}}};
    return reply;
  }

  Reply reply;
  reply.status = 404;
  reply.body = nlohmann::json{{"code", "-1"}, {"msg", "not found"}};
  reply.rejection = "unknown path";
  return reply;
}

}  // namespace VeskEmulator
