// The SDK server's Global order calls: order creation and the check of a store transaction
// (channel pay). Both are form posts signed like the Global account calls (MD5 with the signing
// secret; the check's signature also covers the order's own, see signedGlobalCheckApp) and carry
// the access token of a signed-in Global account; replies carry an integer "code" (0: done) and a
// text "reason".
#include <string>

#include "EmulatorImpl.h"
#include "GlobalReplies.h"

namespace VeskEmulator {

using namespace GlobalReplies;

namespace {

// Refusal codes of the order calls.
constexpr int kInvalidAccessToken = 1001;
constexpr int kTransactionNotVerified = 1003;
constexpr int kProductMismatch = 1004;
constexpr int kUnknownProduct = 1005;

}  // namespace

Reply Emulator::Impl::handleGlobalPay(const std::vector<std::string>& s,
                                      const nlohmann::json& params,
                                      const Crypto::FormFields& fields) {
  const bool create = s == std::vector<std::string>{"pchannel", "order", "create"};
  const bool check = s.size() == 7 && s[1] == "order" && s[2] == "channel_pay" && s[4] == "7" &&
                     s[5] == "1" && s[6] == "1";
  if (!create && !check) {
    Reply reply = reject("unknown path");
    reply.status = 404;
    return reply;
  }
  if (!apps.count(text(params, "app_id"))) return reject("unknown app");
  // Every field sent is signed, a nested member's "k[sub]" and "k[]" fields included.
  const AppSettings* app =
      check ? signedGlobalCheckApp(params, fields) : signedGlobalOrderApp(params, fields);
  if (!app) return reject("sign error");
  if (check && s[3] != app->appId) return reject("app_id does not match the address");

  // The player: the access token of a signed-in account, which must be the account of "uid".
  GlobalAccount* account = globalAccountByToken(text(params, "access_token"));
  if (!account || text(params, "uid") != std::to_string(account->uid))
    return refusal(kInvalidAccessToken, "invalid access_token", false);
  const std::string uid = std::to_string(account->uid);

  if (create) {
    nlohmann::json fields = params;
    fields.erase("sign");
    fields.erase("access_token");  // a secret, not part of the order
    Order& order = looseOrder(app->appId, "global", std::move(fields));
    order.sign = text(params, "sign");
    save();
    return success({{"order_id", order.tradeNo}});
  }

  const std::string transactionId = text(params, "transactionId");
  if (!validTransactionId(transactionId)) return reject("malformed transactionId");
  ++paymentRequests[transactionId];
  const Reply done = success();
  // Checked again (a lost reply, a restarted game): already credited, nothing more to do.
  if (creditOf(transactionId)) return done;
  const StoreCheck verified = checkStoreRecord(transactionId);
  if (!verified.payload)
    return refusal(kTransactionNotVerified, "transaction not verified: " + verified.reason, false);
  const nlohmann::json& payload = *verified.payload;
  if (!knownProduct(payload))
    return refusal(kUnknownProduct, "unknown product " + payload["productId"].dump(), false);
  const std::string productId = payload["productId"];
  const std::string goodsId = text(params, "goods_id");
  if (!goodsId.empty() && goodsId != productId)
    return refusal(kProductMismatch, "goods_id is not the product of the transaction", false);

  // The newest open order of this player for the product; else a purchase the server did not
  // expect (bought elsewhere, or checked again after the order went unrecorded).
  Order* match = nullptr;
  for (auto it = state.orders.rbegin(); !match && it != state.orders.rend(); ++it) {
    if (it->status == "created" && it->flavour == "global" && it->appId == app->appId &&
        text(it->params, "uid") == uid && text(it->params, "goods_id") == productId)
      match = &*it;
  }
  std::string note;
  const bool loose = !match;
  if (loose) {
    nlohmann::json fields = {{"uid", uid}, {"goods_id", productId}};
    if (!text(params, "cp_order_id").empty()) fields["cp_order_id"] = text(params, "cp_order_id");
    match = &looseOrder(app->appId, "global", std::move(fields));
    note = "no matching order";
  }
  const nlohmann::json paramsBefore = match->params;
  if (!text(params, "orderId").empty()) match->params["orderId"] = text(params, "orderId");
  if (!credit(*match, payload, uid, note)) {
    // Nothing of the check stays: neither the order made for it nor what it changed.
    if (loose) {
      state.orders.pop_back();
    } else {
      match->params = paramsBefore;
    }
    return creditNotKept(ServerKind::globalAccount);
  }
  return done;
}

}  // namespace VeskEmulator
