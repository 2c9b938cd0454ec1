// The emulator's payment endpoints, driven with requests signed the way the SDK signs them and
// purchases vouched for by store records the tests sign with the development store key.
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/UtilSigning.h"
#include "VeskEmulator/Emulator.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileIO.h"
#include "platform/network/URLEncoding.h"
#include "support/FileSizeLimit.h"
#include "support/NumberTexts.h"
#include "support/ReferenceCrypto.h"
#include "support/StoreRecords.h"
#include "support/TestApp.h"
#include "support/listener/OwnProcess.h"
#include "testing/VeskDevKeys.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskEmulator::Emulator;
namespace StoreRecords = VeskTesting::StoreRecords;
namespace Reference = VeskTesting::Reference;

namespace {

class EmulatorPayments : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    VeskPlatform::DeviceFacts facts = VeskPlatform::Device::fromMachine();
    facts.vendorIdentifier = "VENDOR-ID";
    VeskPlatform::Device::setOverride(facts);
    auto config = std::make_shared<ConfigModel>();
    config->sdk_app_id = "1001";
    config->sdk_app_key = "appkey-1001";
    config->sdk_plan_id = "7";
    config->sdk_channel_name = "ios_varloskApple";
    setConfigModel(config);
    startEmulator();
  }
  void TearDown() override {
    setConfigModel(nullptr);
    VeskPlatform::Device::clearOverride();
  }

  // A new emulator on the records folder, keeping its state in `stateDir` when one is given.
  void startEmulator(const std::string& stateDir = "") {
    loginTokens.clear();
    client.reset();
    emulator.reset();
    VeskEmulator::Options options;
    options.stateDir = stateDir;
    options.storeRecordsDir = records;
    emulator = std::make_unique<Emulator>(options);
    emulator->start();
    client = std::make_unique<httplib::Client>("127.0.0.1", emulator->port());
  }

  static json body(const httplib::Result& result) {
    return result ? json::parse(result->body, nullptr, false) : json();
  }
  json postForm(const std::string& path, const std::string& form) {
    return body(
        client->Post(path.c_str(), form, "application/x-www-form-urlencoded; charset=utf-8"));
  }

  // The login token of a signed-in Passport player whose SDK-side id (what the session check
  // gives) is `uid`, "u" followed by the account's uid; the account is added at first use.
  std::string loginTokenOf(const std::string& uid) {
    if (uid.size() < 2) return "";  // no player
    std::string& token = loginTokens[uid];
    if (token.empty()) {
      VeskEmulator::PassportAccount player;
      player.passportId = player.phone = "1380000" + uid;
      player.uid = uid.substr(1);
      emulator->addAccount(player);
      token = emulator->tokenFor(player.passportId).value_or("");
    }
    return token;
  }

  // China calls, signed with the configured app key as the SDK's order calls sign them. `changes`
  // replace or join the members of an order of the player `uid` (null members are left out).
  json createChinaOrder(const std::string& productId, const std::string& uid = "u1",
                        const json& changes = json::object(), const std::string& appId = "1001") {
    json order = {{"productId", productId}, {"uid", uid},        {"tokenId", loginTokenOf(uid)},
                  {"totalAmount", 600},     {"paidAmount", 600}, {"productUnitPrice", 600},
                  {"productQuantity", 1},   {"qjAppId", appId},  {"type", "create-order"}};
    order.merge_patch(changes);
    return postForm("/pay/create-order/ios_varloskApple/" + appId, Util::hmacSignedQuery(order));
  }
  json notifyChina(const std::string& transactionId, const std::string& uid = "u1",
                   const std::string& productId = "gem.60") {
    return body(notifyChinaReply(transactionId, uid, productId));
  }
  httplib::Result notifyChinaReply(const std::string& transactionId, const std::string& uid = "u1",
                                   const std::string& productId = "gem.60") {
    const json receipt = Util::addHmacSign({{"transactionId", transactionId},
                                            {"productId", productId},
                                            {"uid", uid},
                                            {"qjAppId", "1001"},
                                            {"zoneId", ""}});
    return client->Post("/pay-notify/apple/v3/1001/7", receipt.dump(), "application/json");
  }
  json cancelChina(const std::string& tradeNo) {
    const json cancel = {{"qjAppId", "1001"},
                         {"tradeNo", tradeNo},
                         {"type", "cancel-order"},
                         {"exceptionInfo", "region changed"}};
    return postForm("/pay/cancel-order/ios_varloskApple/1001",
                    Util::serialStrWithDict(Util::addHmacSign(cancel)).urlEncodeStr);
  }

  // Global calls, signed as the SDK's Global calls sign them.
  struct Player {
    std::string uid;
    std::string accessToken;
  };
  Player globalLogin(const std::string& device = "device-1") {
    // The SDK signs its own device id; another device is another player.
    json params = Util::signedParams({{"app_channel", "1"}});
    params.erase("sign");
    params["device_id"] = device;
    params["sign"] = Util::getSignStringWithDict(params);
    json reply = postForm("/uout/auth/device", Util::serialStrWithDict(params).urlEncodeStr);
    EXPECT_EQ(reply["code"], 0) << reply;
    return {std::to_string(reply["result"]["userinfo"]["uid"].get<std::int64_t>()),
            reply["result"]["access_token"]["id"].get<std::string>()};
  }
  // The create-order parameters of the Global purchase flow.
  static json globalOrder(const Player& player, const std::string& goodsId,
                          const std::string& cpOrderId = "CP-1") {
    json order = {{"cp_order_id", cpOrderId},
                  {"orderId", "game-order-1"},
                  {"app_channel", "7"},
                  {"access_token", player.accessToken},
                  {"release_version", "7"},
                  {"uid", std::stoll(player.uid)},
                  {"cp_uid", 1}};
    if (!goodsId.empty()) order["goods_id"] = goodsId;
    return Util::signedParams(order);
  }
  json createGlobalOrder(const json& signedOrder) {
    return postForm("/pchannel/order/create", Util::serialStrWithDict(signedOrder).urlEncodeStr);
  }
  // The check parameters: the create-order parameters plus the transaction, signed again.
  static json globalCheckParams(json signedOrder, const std::string& transactionId) {
    signedOrder["releaseVersion"] = "7";
    signedOrder["transactionId"] = transactionId;
    signedOrder["appChannel"] = "7";
    return Util::signedParams(signedOrder);
  }
  json checkGlobal(const json& params, const std::string& appId = "1001") {
    return body(checkGlobalReply(params, appId));
  }
  httplib::Result checkGlobalReply(const json& params, const std::string& appId = "1001") {
    return client->Post(("/pchannel/order/channel_pay/" + appId + "/7/1/1").c_str(),
                        Util::serialStrWithDict(params).urlEncodeStr,
                        "application/x-www-form-urlencoded; charset=utf-8");
  }

  std::string records = app.folder() + "/store-records";
  std::unique_ptr<Emulator> emulator;
  std::unique_ptr<httplib::Client> client;
  std::map<std::string, std::string> loginTokens;  // SDK-side uid -> login token
};

json with(json object, const std::string& key, const json& value) {
  object[key] = value;
  return object;
}

std::string tradeNoOf(const json& reply) { return reply["data"].value("tradeNo", "<none>"); }

// A random UUID in lower case: 8-4-4-4-12 hex digits, version 4, variant 10xx.
bool isLowerCaseRandomUuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return text[14] == '4' && std::string("89ab").find(text[19]) != std::string::npos;
}

}  // namespace

TEST_F(EmulatorPayments, ChinaOrdersCarryANewAccountTokenAndTheAppsRegionSetting) {
  const json first = createChinaOrder("gem.60");
  const json second = createChinaOrder("gem.60");
  ASSERT_EQ(first["code"], "0");
  for (const auto& reply : {first, second}) {
    EXPECT_TRUE(isLowerCaseRandomUuid(reply["data"]["appAccountToken"].get<std::string>()))
        << reply;
    // A JSON text holding an object, not an object.
    EXPECT_EQ(json::parse(reply["data"]["customInfo"].get<std::string>()),
              json({{"disableNonChnRegionPayment", true}}));
    EXPECT_EQ(reply["data"]["douyinUopTrack"], false);
  }
  EXPECT_NE(first["data"]["appAccountToken"], second["data"]["appAccountToken"]);
  EXPECT_EQ(emulator->orders()[0]["appAccountToken"], first["data"]["appAccountToken"]);

  VeskEmulator::AppSettings app;
  app.disableNonChnRegionPayment = false;
  emulator->addApp(app);
  EXPECT_EQ(json::parse(createChinaOrder("gem.60")["data"]["customInfo"].get<std::string>()),
            json({{"disableNonChnRegionPayment", false}}));
}

// A Global order's nested object or array travels as the form's "key[sub]" and "key[]" fields;
// its signature covers exactly those fields, in ascending key order, as the server reads them.
TEST_F(EmulatorPayments, AGlobalOrderWithNestedMembersIsSignedAsItsFormIsSent) {
  const json canonical = {{"b", "2"},
                          {"extra", {{"k", "v"}, {"a", {1, 2}}}},
                          {"extra2", "z"},
                          {"items", {"p", "", "q"}}};
  EXPECT_EQ(Util::serialStrWithDict(canonical).serialStr,
            "b=2&extra2=z&extra[a][]=1&extra[a][]=2&extra[k]=v&items[]=p&items[]=q");

  const Player player = globalLogin();
  json unsignedOrder = globalOrder(player, "gem.60");
  unsignedOrder.erase("sign");
  unsignedOrder["role"] = {{"server", "s1"}, {"level", 3}};
  unsignedOrder["bundle"] = {"gem.60", "bonus"};
  const json order = Util::signedParams(unsignedOrder);
  const json created = postForm("/pchannel/order/create", VeskPlatform::formEncode(order));
  ASSERT_EQ(created["code"], 0) << created;

  // A nested field changed on the way, or an element added, no longer matches the signature.
  json changed = order;
  changed["role"]["server"] = "s2";
  json added = order;
  added["bundle"].push_back("extra");
  for (const json& forged : {changed, added}) {
    const json reply = postForm("/pchannel/order/create", VeskPlatform::formEncode(forged));
    EXPECT_EQ(reply["code"], -1) << reply;
    EXPECT_EQ(reply["reason"], "sign error");
  }

  // The check carries the nested members again and is signed over them too.
  StoreRecords::write(records, StoreRecords::payload("6101", "gem.60", "", "0.99", "USD"));
  const json check = globalCheckParams(order, "6101");
  const json checked =
      postForm("/pchannel/order/channel_pay/1001/7/1/1", VeskPlatform::formEncode(check));
  EXPECT_EQ(checked, json({{"code", 0}, {"reason", ""}}));
  ASSERT_EQ(emulator->ledger().size(), 1u);
  EXPECT_EQ(emulator->ledger()[0]["tradeNo"], created["result"]["order_id"]);
  EXPECT_EQ(emulator->rejections().size(), 2u);
}

// The server takes a China order only from a signed-in player (the login token of the account
// whose SDK-side id the order names) and only with its four amounts and quantity given as whole
// numbers of zero or more that the order's 64-bit fields hold, and a paid amount within the total.
// Anything else gets the order reply's failure form, creates nothing and is no rejection (the
// request was well signed).
TEST_F(EmulatorPayments, ChinaOrdersNeedTheSignedInPlayerOfTheirTokenAndAmountsInRange) {
  const std::string ownToken = loginTokenOf("u1");
  const std::string otherPlayersToken = loginTokenOf("u2");
  const std::string thirtyDigits = "123456789012345678901234567890";
  const std::string largest = "9223372036854775807";  // the largest 64-bit amount
  const std::string aboveLargest = "9223372036854775808";
  const struct {
    const char* name;
    std::string uid;
    json changes;
    std::string code;  // "0": created
  } cases[] = {
      {"the player's own order", "u1", json::object(), "0"},
      {"free: zero amounts and quantity",
       "u1",
       {{"totalAmount", 0}, {"paidAmount", 0}, {"productUnitPrice", 0}, {"productQuantity", 0}},
       "0"},
      {"paid less than the total", "u1", {{"paidAmount", 599}}, "0"},
      {"the largest amounts", "u1", {{"totalAmount", largest}, {"paidAmount", largest}}, "0"},
      {"no player: neither uid nor token", "", json::object(), "-2"},
      {"a token but an empty uid", "", {{"tokenId", ownToken}}, "-2"},
      {"a uid but no token", "u1", {{"tokenId", nullptr}}, "-2"},
      {"a token no login gave", "u1", {{"tokenId", "tk-not-issued"}}, "-2"},
      {"a uid no account has", "u1", {{"uid", "u999"}}, "-2"},
      {"another player's token", "u1", {{"tokenId", otherPlayersToken}}, "-2"},
      {"no total", "u1", {{"totalAmount", nullptr}}, "-3"},
      {"no paid amount", "u1", {{"paidAmount", nullptr}}, "-3"},
      {"no quantity", "u1", {{"productQuantity", nullptr}}, "-3"},
      {"no unit price", "u1", {{"productUnitPrice", nullptr}}, "-3"},
      {"a 30-digit total", "u1", {{"totalAmount", thirtyDigits}}, "-3"},
      {"a 30-digit paid amount", "u1", {{"paidAmount", thirtyDigits}}, "-3"},
      {"a 30-digit quantity", "u1", {{"productQuantity", thirtyDigits}}, "-3"},
      {"a 30-digit unit price", "u1", {{"productUnitPrice", thirtyDigits}}, "-3"},
      {"a total just above the largest", "u1", {{"totalAmount", aboveLargest}}, "-3"},
      {"negative total", "u1", {{"totalAmount", -600}}, "-3"},
      {"negative paid amount", "u1", {{"paidAmount", -1}}, "-3"},
      {"negative quantity", "u1", {{"productQuantity", -1}}, "-3"},
      {"negative unit price", "u1", {{"productUnitPrice", -600}}, "-3"},
      {"paid one above the total", "u1", {{"paidAmount", 601}}, "-3"},
      {"a fraction", "u1", {{"totalAmount", "6.00"}}, "-3"},
      {"a plus sign", "u1", {{"productQuantity", "+1"}}, "-3"},
      {"an exponent", "u1", {{"totalAmount", "6e2"}}, "-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = emulator->orders().size();
    const json reply = createChinaOrder("gem.60", c.uid, c.changes);
    ASSERT_TRUE(reply.is_object()) << reply;
    EXPECT_EQ(reply["code"], c.code) << reply;
    const bool created = c.code == "0";
    EXPECT_EQ(emulator->orders().size(), before + (created ? 1 : 0));
    if (!created) {
      ASSERT_TRUE(reply["msg"].is_string()) << reply;
      EXPECT_FALSE(reply["msg"].get<std::string>().empty());
      EXPECT_FALSE(reply.contains("data"));
    }
  }
  EXPECT_EQ(emulator->orders().back()["params"]["uid"], "u1");
  EXPECT_TRUE(emulator->rejections().empty());
}

TEST_F(EmulatorPayments, AVerifiedChinaTransactionIsCreditedOnceHoweverOftenItIsNotified) {
  const json order = createChinaOrder("gem.60");
  const std::string tradeNo = order["data"]["tradeNo"];
  StoreRecords::write(
      records, StoreRecords::payload("3001", "gem.60", order["data"]["appAccountToken"], "6.00"));

  for (int i = 0; i < 3; ++i) {
    const json paid = notifyChina("3001");
    EXPECT_EQ(paid["code"], "0") << paid;
    EXPECT_EQ(tradeNoOf(paid), tradeNo);
  }
  EXPECT_EQ(emulator->paymentRequests("3001"), 3);
  const auto ledger = emulator->ledger();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0]["flavour"], "china");
  EXPECT_EQ(ledger[0]["tradeNo"], tradeNo);
  EXPECT_EQ(ledger[0]["transactionId"], "3001");
  EXPECT_EQ(ledger[0]["productId"], "gem.60");
  EXPECT_EQ(ledger[0]["uid"], "u1");
  EXPECT_EQ(ledger[0]["price"], "6.00");
  EXPECT_EQ(ledger[0]["currency"], "CNY");
  EXPECT_GT(ledger[0]["creditedAtMs"].get<std::int64_t>(), 0);
  EXPECT_FALSE(ledger[0].contains("note"));
  EXPECT_EQ(emulator->orders()[0]["status"], "paid");
  EXPECT_EQ(emulator->orders()[0]["params"]["transactionId"], "3001");
  // A paid order stays paid when the game cancels it afterwards.
  EXPECT_EQ(cancelChina(tradeNo)["code"], "0");
  EXPECT_EQ(emulator->orders()[0]["status"], "paid");
  EXPECT_TRUE(emulator->rejections().empty());
}

// A China transaction pays the order it was bought for: the one whose account token its store
// record carries, of the same app and product. An outside charge of the same product (no token, a
// token no order has, another game's order, an order already paid or of another product) is
// credited to an order of its own: the player's open order of the product, made just before it,
// stays open for its own charge.
TEST_F(EmulatorPayments, ChinaCreditsOnlyTheOrderATransactionWasBoughtFor) {
  // Another game on the same server, with an order of the same product by the same player.
  VeskEmulator::AppSettings otherGame;
  otherGame.appId = "1002";
  otherGame.appKey = "appkey-1002";
  emulator->addApp(otherGame);
  configModel()->sdk_app_key = otherGame.appKey;
  const json otherGamesOrder = createChinaOrder("gem.60", "u1", json::object(), otherGame.appId);
  ASSERT_EQ(otherGamesOrder["code"], "0") << otherGamesOrder;
  configModel()->sdk_app_key = "appkey-1001";

  const json orderA = createChinaOrder("gem.60");
  const json orderC = createChinaOrder("gem.300");
  const json orderD = createChinaOrder("gem.300");
  const std::string tradeNoA = tradeNoOf(orderA), tradeNoC = tradeNoOf(orderC),
                    tradeNoD = tradeNoOf(orderD);
  ASSERT_EQ(cancelChina(tradeNoC)["code"], "0");
  const std::string tokenA = orderA["data"]["appAccountToken"];
  const std::string tokenC = orderC["data"]["appAccountToken"];
  const std::string tokenD = orderD["data"]["appAccountToken"];
  const std::string otherGamesToken = otherGamesOrder["data"]["appAccountToken"];
  const std::string unknownToken = "00000000-0000-4000-8000-000000000000";

  const auto statusOf = [&](const std::string& tradeNo) {
    for (const auto& order : emulator->orders()) {
      if (order["tradeNo"] == tradeNo) return order["status"].get<std::string>();
    }
    return std::string("<none>");
  };
  const struct {
    const char* name;
    std::string transactionId, productId, token;
    std::string tradeNo;  // empty: a new loose order
    std::string note;
  } cases[] = {
      {"the token's order, not the newest", "4001", "gem.60", tokenA, tradeNoA, ""},
      {"outside charge: no token", "4002", "gem.60", "", "", "no matching order"},
      {"outside charge: a token no order has", "4003", "gem.60", unknownToken, "",
       "no matching order"},
      {"outside charge: another game's order", "4004", "gem.60", otherGamesToken, "",
       "no matching order"},
      {"outside charge: an order already paid", "4005", "gem.60", tokenA, "",
       "account token of an order already paid"},
      {"outside charge: an order of another product", "4006", "gem.60", tokenD, "",
       "account token of an order of another product"},
      {"a cancelled order is credited all the same", "4007", "gem.300", tokenC, tradeNoC,
       "paid after it was cancelled"},
  };
  std::vector<json> openOrders;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The player's newest open order of the product, which the charge was not bought for.
    openOrders.push_back(createChinaOrder(c.productId));
    StoreRecords::write(records, StoreRecords::payload(c.transactionId, c.productId, c.token));
    const json paid = notifyChina(c.transactionId, "u1", "what the game's current order says");
    ASSERT_EQ(paid["code"], "0") << paid;
    const json entry = emulator->ledger().back();
    EXPECT_EQ(entry["transactionId"], c.transactionId);
    EXPECT_EQ(entry["tradeNo"], tradeNoOf(paid));
    EXPECT_EQ(entry["productId"], c.productId);
    EXPECT_EQ(entry["uid"], "u1");
    EXPECT_EQ(entry.value("note", ""), c.note);
    EXPECT_EQ(statusOf(tradeNoOf(openOrders.back())), "created");
    if (!c.tradeNo.empty()) {
      EXPECT_EQ(tradeNoOf(paid), c.tradeNo);
    } else {
      const json loose = emulator->orders().back();
      EXPECT_EQ(loose["tradeNo"], tradeNoOf(paid));
      EXPECT_EQ(
          loose["params"],
          json({{"uid", "u1"}, {"productId", c.productId}, {"transactionId", c.transactionId}}));
    }
  }
  EXPECT_EQ(statusOf(tradeNoD), "created");
  EXPECT_EQ(statusOf(tradeNoOf(otherGamesOrder)), "created");
  EXPECT_EQ(emulator->ledger().size(), std::size(cases));

  // An open order's own charge pays it.
  const json& open = openOrders[1];
  StoreRecords::write(records,
                      StoreRecords::payload("4101", "gem.60", open["data"]["appAccountToken"]));
  StoreRecords::write(records, StoreRecords::payload("4102", "gem.300", tokenD));
  EXPECT_EQ(tradeNoOf(notifyChina("4101")), tradeNoOf(open));
  EXPECT_EQ(tradeNoOf(notifyChina("4102", "u1", "gem.300")), tradeNoD);
  EXPECT_EQ(statusOf(tradeNoOf(open)), "paid");
  EXPECT_EQ(statusOf(tradeNoD), "paid");
  EXPECT_EQ(emulator->ledger().back().value("note", ""), "");
  EXPECT_TRUE(emulator->rejections().empty());
}

TEST_F(EmulatorPayments, TransactionsTheStoreDoesNotVouchForAreRefusedWithAFinalCode) {
  const json payload = StoreRecords::payload("5002", "gem.60");
  const std::string text = payload.dump();
  // Signed with a key that is not the store's (the Passport development key).
  StoreRecords::writeRaw(records, "5002", text,
                         StoreRecords::sign(text, VeskTesting::kDevPassportPrivateKeyPath));
  // A price changed after signing.
  StoreRecords::writeRaw(records, "5003",
                         StoreRecords::payload("5003", "gem.60", "", "0.01").dump(),
                         StoreRecords::sign(StoreRecords::payload("5003", "gem.60").dump()));
  // A valid record of another transaction under this one's name.
  const std::string other = StoreRecords::payload("5099", "gem.60").dump();
  StoreRecords::writeRaw(records, "5004", other, StoreRecords::sign(other));
  std::ofstream(records + "/5005.json") << "{\"payload\": ";
  StoreRecords::writeRaw(records, "5006", "[1]", StoreRecords::sign("[1]"));
  StoreRecords::writeRaw(records, "5007", text, "not base64!");
  const std::string noPrice = json{{"transactionId", "5008"}, {"productId", "gem.60"}}.dump();
  StoreRecords::writeRaw(records, "5008", noPrice, StoreRecords::sign(noPrice));

  const struct {
    const char* id;
    const char* reason;
  } unverified[] = {
      {"5001", "unknown transaction"},      {"5002", "record signature invalid"},
      {"5003", "record signature invalid"}, {"5004", "record of another transaction"},
      {"5005", "unreadable record"},        {"5006", "unreadable record"},
      {"5007", "record signature invalid"}, {"5008", "unreadable record"},
  };
  for (const auto& c : unverified) {
    SCOPED_TRACE(c.id);
    const json reply = notifyChina(c.id);
    EXPECT_EQ(reply["code"], "-6");
    EXPECT_NE(reply["msg"].get<std::string>().find(c.reason), std::string::npos) << reply;
    const json checked = checkGlobal(globalCheckParams(globalOrder(globalLogin(), ""), c.id));
    EXPECT_EQ(checked["code"], 1003);
    EXPECT_NE(checked["reason"].get<std::string>().find(c.reason), std::string::npos) << checked;
  }
  EXPECT_TRUE(emulator->rejections().empty());

  // Ids that are not a store's transaction id never reach the file system.
  StoreRecords::write(app.folder(), StoreRecords::payload("5010", "gem.60"));
  const std::vector<std::string> malformed = {
      "../5010", "5010.json", "", "-1", "1e3", "123456789012345678901", "%2e%2e"};
  for (const auto& id : malformed) {
    SCOPED_TRACE(id);
    const json reply = notifyChina(id);
    EXPECT_EQ(reply["code"], "-1");
    EXPECT_EQ(checkGlobal(globalCheckParams(globalOrder(globalLogin(), ""), id))["code"], -1);
  }
  EXPECT_EQ(emulator->rejections().size(), 2 * malformed.size());

  // Without a store nothing verifies, even a record that would.
  StoreRecords::write(records, StoreRecords::payload("5020", "gem.60"));
  emulator->setStoreRecords("");
  EXPECT_EQ(notifyChina("5020")["code"], "-6");
  EXPECT_TRUE(emulator->ledger().empty());
}

// The store signs a transaction of a product its catalogue lacks (a kept transaction whose product
// id was damaged) with an empty price and currency. Such a record verifies, but no server credits
// a product it does not know: both endpoints refuse it as an unknown product, the China one with
// its final code, whatever order the purchase was made for and however often it is asked.
TEST_F(EmulatorPayments, ATransactionOfAProductTheStoreDoesNotSellIsRefusedAsAnUnknownProduct) {
  const Player player = globalLogin();
  const struct {
    const char* name;
    std::string productId, price, currency;
  } cases[] = {
      {"a product id the catalogue lacks", "g1ld_60_cn", "", ""},
      {"a product without a price", "gem.60", "", "CNY"},
      {"a product without a currency", "gem.60", "6.00", ""},
  };
  int transaction = 5200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string chinaId = std::to_string(++transaction);
    const std::string globalId = std::to_string(++transaction);
    const json chinaOrder = createChinaOrder(c.productId);
    ASSERT_EQ(chinaOrder["code"], "0") << chinaOrder;
    const json globalParams = globalOrder(player, c.productId);
    ASSERT_EQ(createGlobalOrder(globalParams)["code"], 0);
    StoreRecords::write(
        records, StoreRecords::payload(chinaId, c.productId, chinaOrder["data"]["appAccountToken"],
                                       c.price, c.currency));
    StoreRecords::write(records,
                        StoreRecords::payload(globalId, c.productId, "", c.price, c.currency));
    const auto ordersBefore = emulator->orders();

    for (int ask = 0; ask < 2; ++ask) {
      const json notified = notifyChina(chinaId, "u1", c.productId);
      EXPECT_EQ(notified["code"], "-6") << notified;
      EXPECT_NE(notified.value("msg", "").find("unknown product \"" + c.productId + "\""),
                std::string::npos)
          << notified;
      const json checked = checkGlobal(globalCheckParams(globalParams, globalId));
      EXPECT_EQ(checked["code"], 1005) << checked;
      EXPECT_NE(checked.value("reason", "").find("unknown product \"" + c.productId + "\""),
                std::string::npos)
          << checked;
    }
    EXPECT_EQ(emulator->paymentRequests(chinaId), 2);
    EXPECT_EQ(emulator->paymentRequests(globalId), 2);
    EXPECT_EQ(emulator->orders(), ordersBefore);
  }
  EXPECT_TRUE(emulator->ledger().empty());
  EXPECT_TRUE(emulator->rejections().empty());
}

// A JSON body's numbers are signed in the text a client signs them as: the shortest plain
// decimal, a whole number without fractional part. A notification whose signature covers its
// numbers so gets past the signature check (and is refused only for its unknown transaction).
TEST_F(EmulatorPayments, AJsonBodysNumbersAreCheckedInTheirShortestPlainDecimalText) {
  for (const auto& c : VeskTesting::kNumberTexts) {
    SCOPED_TRACE(c.literal);
    const std::string signedText =
        std::string("amount=") + c.sent + "&qjAppId=1001&transactionId=5001&uid=u1";
    const std::string receipt = std::string(R"({"amount":)") + c.literal +
                                R"(,"qjAppId":"1001","transactionId":"5001","uid":"u1","sign":")" +
                                Reference::hmacSha1Hex("appkey-1001", signedText) + R"("})";
    const json reply =
        body(client->Post("/pay-notify/apple/v3/1001/7", receipt, "application/json"));
    EXPECT_EQ(reply["code"], "-6") << reply;
  }
  EXPECT_TRUE(emulator->rejections().empty());
}

TEST_F(EmulatorPayments, AGlobalOrderIsCreatedAndItsCheckedTransactionCreditedOnce) {
  const Player player = globalLogin();
  const json order = globalOrder(player, "gem.60");
  const json created = createGlobalOrder(order);
  ASSERT_EQ(created["code"], 0) << created;
  EXPECT_EQ(created["reason"], "");
  const std::string orderId = created["result"]["order_id"];
  const json kept = emulator->orders().back();
  EXPECT_EQ(kept["flavour"], "global");
  EXPECT_EQ(kept["params"]["goods_id"], "gem.60");
  EXPECT_EQ(kept["params"]["cp_order_id"], "CP-1");
  EXPECT_EQ(kept["params"]["uid"], player.uid);
  EXPECT_FALSE(kept["params"].contains("access_token"));

  StoreRecords::write(records, StoreRecords::payload("6001", "gem.60", "", "0.99", "USD"));
  const json check = globalCheckParams(order, "6001");
  for (int i = 0; i < 2; ++i) {
    const json reply = checkGlobal(check);
    EXPECT_EQ(reply, json({{"code", 0}, {"reason", ""}}));
  }
  EXPECT_EQ(emulator->paymentRequests("6001"), 2);
  ASSERT_EQ(emulator->ledger().size(), 1u);
  const json entry = emulator->ledger()[0];
  EXPECT_EQ(entry["flavour"], "global");
  EXPECT_EQ(entry["tradeNo"], orderId);
  EXPECT_EQ(entry["uid"], player.uid);
  EXPECT_EQ(entry["price"], "0.99");
  EXPECT_EQ(entry["currency"], "USD");
  EXPECT_EQ(emulator->orders().back()["status"], "paid");

  // A transaction the server did not expect (no open order of the product) is credited loose.
  StoreRecords::write(records, StoreRecords::payload("6002", "gem.60"));
  EXPECT_EQ(checkGlobal(globalCheckParams(order, "6002"))["code"], 0);
  ASSERT_EQ(emulator->ledger().size(), 2u);
  EXPECT_NE(emulator->ledger()[1]["tradeNo"], orderId);
  EXPECT_EQ(emulator->ledger()[1]["note"], "no matching order");
  EXPECT_TRUE(emulator->rejections().empty());
}

TEST_F(EmulatorPayments, GlobalOrderCallsRefuseWithAnIntegerCodeAndAReason) {
  const Player player = globalLogin("device-1");
  const Player other = globalLogin("device-2");
  StoreRecords::write(records, StoreRecords::payload("7001", "gem.60"));
  const json order = globalOrder(player, "gem.60");
  json forged = globalCheckParams(order, "7001");
  forged["goods_id"] = "gem.300";  // changed after signing
  // Orders changed after signing, then signed again as orders.
  const auto resigned = [](json order) {
    order.erase("sign");
    return Util::signedParams(order);
  };
  json othersToken = globalOrder(player, "gem.60");
  othersToken["access_token"] = other.accessToken;
  othersToken = resigned(othersToken);
  json noToken = globalOrder(player, "gem.60");
  noToken.erase("access_token");
  noToken = resigned(noToken);
  // The check signed over the order parameters without the order's own signature.
  json withoutOrderSign = globalCheckParams(order, "7001");
  withoutOrderSign.erase("sign");
  withoutOrderSign["sign"] = Util::getSignStringWithDict(withoutOrderSign);

  const struct {
    const char* name;
    std::function<json()> call;
    int code;
  } cases[] = {
      {"create: bad signature",
       [&] { return createGlobalOrder(with(order, "goods_id", "gem.300")); }, -1},
      {"create: no access token", [&] { return createGlobalOrder(noToken); }, 1001},
      {"create: another player's token", [&] { return createGlobalOrder(othersToken); }, 1001},
      {"check: bad signature", [&] { return checkGlobal(forged); }, -1},
      {"check: signature not covering the order's", [&] { return checkGlobal(withoutOrderSign); },
       -1},
      {"check: another app in the address",
       [&] { return checkGlobal(globalCheckParams(order, "7001"), "1002"); }, -1},
      {"check: another player's token",
       [&] { return checkGlobal(globalCheckParams(othersToken, "7001")); }, 1001},
      {"check: goods_id is not the transaction's product",
       [&] { return checkGlobal(globalCheckParams(globalOrder(player, "gem.300"), "7001")); },
       1004},
      {"check: unknown transaction", [&] { return checkGlobal(globalCheckParams(order, "7002")); },
       1003},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json reply = c.call();
    EXPECT_EQ(reply["code"], c.code) << reply;
    ASSERT_TRUE(reply["reason"].is_string());
    EXPECT_FALSE(reply["reason"].get<std::string>().empty());
  }
  EXPECT_TRUE(emulator->ledger().empty());
  EXPECT_TRUE(emulator->orders().empty());
  EXPECT_EQ(emulator->rejections().size(), 4u);
}

// The check of a Global order whose "orderId" is no text comes without it (the client leaves it
// out), signed over the order's own signature, which the server took with the order and keeps
// across a restart. Leaving the "orderId" out opens nothing else: a check over a signature no such
// order has, or over changed fields, is refused.
TEST_F(EmulatorPayments, AGlobalCheckWithoutTheOrdersNonTextOrderIdIsSignedOverTheOrdersSign) {
  const std::string stateDir = app.folder() + "/emulator-state";
  startEmulator(stateDir);
  const Player player = globalLogin();
  json order = globalOrder(player, "gem.60");
  order.erase("sign");
  order["orderId"] = 12345;
  order = Util::signedParams(order);
  ASSERT_EQ(createGlobalOrder(order)["code"], 0);
  json withoutOrderId = order;
  withoutOrderId.erase("orderId");
  json strayOrderSign = withoutOrderId;
  strayOrderSign["sign"] = std::string(32, '0');
  json changed = globalCheckParams(withoutOrderId, "9101");
  changed["cp_order_id"] = "CP-2";
  StoreRecords::write(records, StoreRecords::payload("9101", "gem.60"));

  const struct {
    const char* name;
    json params;
    int code;
  } refused[] = {
      {"over a signature of no order", globalCheckParams(strayOrderSign, "9101"), -1},
      {"changed after signing", changed, -1},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkGlobal(c.params)["code"], c.code);
  }
  EXPECT_EQ(emulator->rejections().size(), 2u);
  EXPECT_TRUE(emulator->ledger().empty());

  startEmulator(stateDir);
  EXPECT_EQ(checkGlobal(globalCheckParams(withoutOrderId, "9101")),
            json({{"code", 0}, {"reason", ""}}));
  ASSERT_EQ(emulator->ledger().size(), 1u);
  EXPECT_EQ(emulator->ledger()[0]["tradeNo"], emulator->orders().back()["tradeNo"]);
  EXPECT_TRUE(emulator->rejections().empty());
}

TEST_F(EmulatorPayments, TheLedgerAndItsIdempotencySurviveARestart) {
  const std::string stateDir = app.folder() + "/emulator-state";
  startEmulator(stateDir);
  const json order = createChinaOrder("gem.60");
  StoreRecords::write(records,
                      StoreRecords::payload("8001", "gem.60", order["data"]["appAccountToken"]));
  ASSERT_EQ(notifyChina("8001")["code"], "0");
  const Player player = globalLogin();
  const json globalParams = globalOrder(player, "gem.60");
  ASSERT_EQ(createGlobalOrder(globalParams)["code"], 0);
  StoreRecords::write(records, StoreRecords::payload("8002", "gem.60"));
  ASSERT_EQ(checkGlobal(globalCheckParams(globalParams, "8002"))["code"], 0);
  const auto before = emulator->ledger();
  ASSERT_EQ(before.size(), 2u);

  struct stat info {};
  ASSERT_EQ(::stat((stateDir + "/ledger.jsonl").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream file(stateDir + "/ledger.jsonl");
  std::vector<json> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(json::parse(line));
  EXPECT_EQ(lines, before);

  // A crash mid-write leaves a torn last line; the restarted server reads past it.
  std::ofstream(stateDir + "/ledger.jsonl", std::ios::app) << R"({"flavour":"china","trad)";
  for (int restart = 0; restart < 2; ++restart) {
    SCOPED_TRACE(restart);
    startEmulator(stateDir);
    EXPECT_EQ(emulator->ledger(), before);
    const json again = notifyChina("8001");
    EXPECT_EQ(again["code"], "0");
    EXPECT_EQ(tradeNoOf(again), before[0]["tradeNo"]);
    EXPECT_EQ(checkGlobal(globalCheckParams(globalParams, "8002"))["code"], 0);
    EXPECT_EQ(emulator->ledger().size(), 2u);
  }
  // A new credit after the torn line lands on a line of its own and is read back.
  StoreRecords::write(records, StoreRecords::payload("8003", "gem.60"));
  ASSERT_EQ(notifyChina("8003")["code"], "0");
  startEmulator(stateDir);
  ASSERT_EQ(emulator->ledger().size(), 3u);
  EXPECT_EQ(emulator->ledger()[2]["transactionId"], "8003");

  // A crash after the ledger line and before the state file: the order is paid after a restart.
  const std::string tradeNo = tradeNoOf(createChinaOrder("gem.300"));
  json credit = emulator->ledger()[2];
  credit["tradeNo"] = tradeNo;
  credit["transactionId"] = "8004";
  std::ofstream(stateDir + "/ledger.jsonl", std::ios::app) << credit.dump() << "\n";
  startEmulator(stateDir);
  EXPECT_EQ(emulator->orders().back()["tradeNo"], tradeNo);
  EXPECT_EQ(emulator->orders().back()["status"], "paid");
  EXPECT_EQ(emulator->orders().back()["params"]["transactionId"], "8004");
}

TEST_F(EmulatorPayments, FaultsMeetEachPaymentEndpointBeforeAnythingIsCredited) {
  const Player player = globalLogin();
  const json globalParams = globalOrder(player, "gem.60");
  ASSERT_EQ(createGlobalOrder(globalParams)["code"], 0);
  const std::string chinaTradeNo = createChinaOrder("gem.300")["data"]["tradeNo"];
  StoreRecords::write(records, StoreRecords::payload("9001", "gem.60"));
  StoreRecords::write(records, StoreRecords::payload("9002", "gem.60"));

  const struct {
    const char* prefix;
    std::function<json()> call;
    json faultedCode;  // the server's own failure shape: China texts, Global integers
  } cases[] = {
      {"/pay/create-order/", [&] { return createChinaOrder("gem.60"); }, "-9"},
      {"/pay-notify/apple/v3/", [&] { return notifyChina("9001"); }, "-9"},
      {"/pay/cancel-order/", [&] { return cancelChina(chinaTradeNo); }, "-9"},
      {"/pchannel/order/create", [&] { return createGlobalOrder(globalParams); }, -9},
      {"/pchannel/order/channel_pay/",
       [&] { return checkGlobal(globalCheckParams(globalParams, "9002")); }, -9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    VeskEmulator::Fault refusal;
    refusal.serverCode = "-9";
    emulator->injectFault(c.prefix, refusal);
    const auto ordersBefore = emulator->orders();
    const auto ledgerBefore = emulator->ledger();
    const json faulted = c.call();
    EXPECT_EQ(faulted["code"], c.faultedCode) << faulted;
    EXPECT_EQ(emulator->orders(), ordersBefore);
    EXPECT_EQ(emulator->ledger(), ledgerBefore);

    VeskEmulator::Fault unavailable;
    unavailable.status = 503;
    emulator->injectFault(c.prefix, unavailable);
    const auto unavailableReply = client->Post(c.prefix, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(unavailableReply);
    EXPECT_EQ(unavailableReply->status, 503);

    const json served = c.call();  // the faults are used up
    EXPECT_EQ(served["code"], c.faultedCode.is_string() ? json("0") : json(0)) << served;
  }
  EXPECT_EQ(emulator->paymentRequests("9001"), 1);
  EXPECT_EQ(emulator->ledger().size(), 2u);
  EXPECT_TRUE(emulator->rejections().empty());
}

// A credit of an order the state file already holds appends its ledger line and leaves the state
// file as it is (a rewrite renames a new file over it: another inode); the restarted server reads
// the order's paid state back from the ledger. A credit that makes or changes an order beyond its
// paid state keeps the order creation's write, and a restart keeps that too.
TEST_F(EmulatorPayments, ACreditAppendsToTheLedgerWithoutRewritingTheStateFile) {
  const std::string stateDir = app.folder() + "/emulator-state";
  startEmulator(stateDir);
  const Player player = globalLogin();
  struct Case {
    const char* name;
    std::function<json()> order;                  // what the player does before paying
    std::function<std::string(const json&)> pay;  // credits one transaction; its trade number
    bool rewritesState;
    std::function<void(const json& order)> kept;  // what the restarted server holds of the order
  };
  const std::vector<Case> cases = {
      {"a China order", [&] { return createChinaOrder("gem.60"); },
       [&](const json& order) {
         StoreRecords::write(
             records, StoreRecords::payload("7101", "gem.60", order["data"]["appAccountToken"]));
         const json reply = notifyChina("7101");
         EXPECT_EQ(reply["code"], "0") << reply;
         return tradeNoOf(reply);
       },
       false, [](const json&) {}},
      {"a Global order",
       [&] {
         const json order = globalOrder(player, "gem.60");
         return json{{"params", order}, {"created", createGlobalOrder(order)}};
       },
       [&](const json& order) {
         StoreRecords::write(records, StoreRecords::payload("7102", "gem.60"));
         EXPECT_EQ(checkGlobal(globalCheckParams(order["params"], "7102"))["code"], 0);
         return order["created"]["result"]["order_id"].get<std::string>();
       },
       false, [](const json&) {}},
      {"the newest of two Global orders, checked with the other's order id",
       [&] {
         const auto withOrderId = [&](const std::string& cpOrderId, const std::string& orderId) {
           json order = globalOrder(player, "gem.300", cpOrderId);
           order.erase("sign");
           order["orderId"] = orderId;
           return Util::signedParams(order);
         };
         const json first = withOrderId("CP-3", "game-3");
         EXPECT_EQ(createGlobalOrder(first)["code"], 0);
         return json{{"params", first},
                     {"created", createGlobalOrder(withOrderId("CP-4", "game-4"))}};
       },
       [&](const json& order) {
         StoreRecords::write(records, StoreRecords::payload("7103", "gem.300"));
         EXPECT_EQ(checkGlobal(globalCheckParams(order["params"], "7103"))["code"], 0);
         return order["created"]["result"]["order_id"].get<std::string>();
       },
       true, [](const json& order) { EXPECT_EQ(order["params"]["orderId"], "game-3"); }},
      {"a purchase no order was made for", [] { return json(); },
       [&](const json&) {
         StoreRecords::write(records, StoreRecords::payload("7104", "gem.60"));
         const json reply = notifyChina("7104");
         EXPECT_EQ(reply["code"], "0") << reply;
         return tradeNoOf(reply);
       },
       true, [](const json& order) { EXPECT_EQ(order["params"]["productId"], "gem.60"); }},
  };
  const std::string statePath = stateDir + "/emulator-state.json";
  const auto inode = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(statePath.c_str(), &info), 0);
    return info.st_ino;
  };
  std::vector<std::string> tradeNos;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json order = c.order();
    const auto ledgerBefore = emulator->ledger().size();
    const auto before = inode();
    tradeNos.push_back(c.pay(order));
    EXPECT_EQ(emulator->ledger().size(), ledgerBefore + 1);
    EXPECT_EQ(inode() != before, c.rewritesState) << "the state file rewritten by the credit";
  }

  startEmulator(stateDir);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto orders = emulator->orders();
    const auto order = std::find_if(orders.begin(), orders.end(),
                                    [&](const json& o) { return o["tradeNo"] == tradeNos[i]; });
    ASSERT_NE(order, orders.end());
    EXPECT_EQ((*order)["status"], "paid");
    EXPECT_EQ((*order)["params"]["transactionId"], "710" + std::to_string(i + 1));
    cases[i].kept(*order);
  }
  // Credited once, also after the restart; a new order's trade number is a new one.
  EXPECT_EQ(tradeNoOf(notifyChina("7101")), tradeNos[0]);
  EXPECT_EQ(emulator->ledger().size(), cases.size());
  const std::string next = tradeNoOf(createChinaOrder("gem.60"));
  EXPECT_EQ(std::count(tradeNos.begin(), tradeNos.end(), next), 0);
}

// A credit is kept by its ledger line alone (the state file is not written for it): when the line
// cannot be written whole and synced (the ledger cannot be opened, or its write is cut short), the
// endpoint answers as a server that failed, HTTP 500 with its error body, which the client asks
// again for. Nothing of the refused credit stays, in memory or in the ledger, and a restart reads
// the order unpaid; asked again once the ledger can be written, the transaction is credited once,
// and a restart reads it paid.
TEST_F(EmulatorPayments, ACreditWhoseLedgerLineIsNotWrittenWholeAndSyncedIsRefused) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();  // the file size limit is the process's
  const std::string stateDir = app.folder() + "/emulator-state";
  const std::string ledgerPath = stateDir + "/ledger.jsonl";
  startEmulator(stateDir);
  const Player player = globalLogin();
  const auto ledgerFile = [&] { return VeskPlatform::FileIO::readFile(ledgerPath).value_or(""); };

  struct Fault {
    const char* name;
    std::function<void()> inject;
    std::function<void()> lift;
  };
  std::optional<VeskTesting::FileSizeLimit> sizeLimit;
  const Fault faults[] = {
      {"a folder in the ledger's place",
       [&] {
         ::rename(ledgerPath.c_str(), (ledgerPath + ".aside").c_str());
         ASSERT_EQ(::mkdir(ledgerPath.c_str(), 0700), 0);
       },
       [&] {
         ASSERT_EQ(::rmdir(ledgerPath.c_str()), 0);
         ::rename((ledgerPath + ".aside").c_str(), ledgerPath.c_str());
       }},
      {"a write cut short by the file size limit",
       [&] {
         sizeLimit.emplace(ledgerFile().size() + 10);
         ASSERT_TRUE(sizeLimit->applied());
       },
       [&] { sizeLimit.reset(); }},
  };
  struct Payment {
    const char* name;
    // Makes an order and a store record for `transactionId`: the order's trade number.
    std::function<std::string(const std::string& transactionId)> order;
    std::function<httplib::Result(const std::string& transactionId)> pay;
    json failedCode, paidCode;  // China texts, Global integers
  };
  json globalParams;
  const Payment payments[] = {
      {"China",
       [&](const std::string& transactionId) {
         const json order = createChinaOrder("gem.60");
         StoreRecords::write(records, StoreRecords::payload(transactionId, "gem.60",
                                                            order["data"]["appAccountToken"]));
         return tradeNoOf(order);
       },
       [&](const std::string& transactionId) { return notifyChinaReply(transactionId); }, "-1",
       "0"},
      {"Global",
       [&](const std::string& transactionId) {
         globalParams = globalOrder(player, "gem.60");
         const json created = createGlobalOrder(globalParams);
         StoreRecords::write(records, StoreRecords::payload(transactionId, "gem.60"));
         return created["result"].value("order_id", "<none>");
       },
       [&](const std::string& transactionId) {
         return checkGlobalReply(globalCheckParams(globalParams, transactionId));
       },
       -1, 0},
  };
  const auto statusOf = [&](const std::string& tradeNo) {
    for (const auto& order : emulator->orders()) {
      if (order["tradeNo"] == tradeNo) return order.value("status", "");
    }
    return std::string("<no such order>");
  };

  int transaction = 6100;
  for (const auto& fault : faults) {
    for (const auto& payment : payments) {
      SCOPED_TRACE(std::string(payment.name) + ", " + fault.name);
      const std::string transactionId = std::to_string(++transaction);
      const std::string tradeNo = payment.order(transactionId);
      const auto ordersBefore = emulator->orders();
      const auto ledgerBefore = emulator->ledger();
      const std::string fileBefore = ledgerFile();

      fault.inject();
      const auto refused = payment.pay(transactionId);
      fault.lift();
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->status, 500);
      EXPECT_EQ(body(refused)["code"], payment.failedCode) << refused->body;
      EXPECT_EQ(emulator->orders(), ordersBefore);
      EXPECT_EQ(emulator->ledger(), ledgerBefore);
      EXPECT_EQ(ledgerFile(), fileBefore);
      startEmulator(stateDir);
      EXPECT_EQ(statusOf(tradeNo), "created") << "after a restart";

      const auto credited = payment.pay(transactionId);
      ASSERT_TRUE(credited);
      EXPECT_EQ(credited->status, 200);
      EXPECT_EQ(body(credited)["code"], payment.paidCode) << credited->body;
      EXPECT_EQ(emulator->ledger().size(), ledgerBefore.size() + 1);
      startEmulator(stateDir);
      EXPECT_EQ(statusOf(tradeNo), "paid") << "after a restart";
      EXPECT_EQ(emulator->ledger().size(), ledgerBefore.size() + 1);
    }
  }
  EXPECT_TRUE(emulator->rejections().empty());
}

// A refused credit takes back what the check did to the orders: the order it made for a charge no
// order was made for, and the "orderId" it gave an open order. So the client's retry of the same
// transaction, to the same running server, ends with one order for one credit, the order it would
// have had at first, and a restart reads the same.
TEST_F(EmulatorPayments, ARefusedCreditLeavesTheOrdersAsTheyWereSoItsRetryMakesOneOrder) {
  const std::string stateDir = app.folder() + "/emulator-state";
  const std::string ledgerPath = stateDir + "/ledger.jsonl";
  ASSERT_EQ(::mkdir(stateDir.c_str(), 0700), 0);
  startEmulator(stateDir);
  const Player player = globalLogin();
  // The ledger cannot be opened for the credit: a folder stands in its place.
  const auto refuseCredits = [&] {
    ::rename(ledgerPath.c_str(), (ledgerPath + ".aside").c_str());
    ASSERT_EQ(::mkdir(ledgerPath.c_str(), 0700), 0);
  };
  const auto creditAgain = [&] {
    ASSERT_EQ(::rmdir(ledgerPath.c_str()), 0);
    ::rename((ledgerPath + ".aside").c_str(), ledgerPath.c_str());
  };
  const auto withOrderId = [&](const std::string& cpOrderId, const std::string& orderId) {
    json order = globalOrder(player, "gem.300", cpOrderId);
    order.erase("sign");
    order["orderId"] = orderId;
    return Util::signedParams(order);
  };

  struct Case {
    const char* name;
    // Makes what the player did before paying and the store record of `transactionId`; the
    // payment's request.
    std::function<std::function<httplib::Result()>(const std::string& transactionId)> prepare;
    json refusedCode, paidCode;  // China texts, Global integers
    bool newOrder;               // credited to an order of its own
    std::function<void(const json& paidOrder)> paid;
  };
  const Case cases[] = {
      {"China: a charge no order was made for",
       [&](const std::string& transactionId) {
         StoreRecords::write(records, StoreRecords::payload(transactionId, "gem.60"));
         return std::function<httplib::Result()>(
             [this, transactionId] { return notifyChinaReply(transactionId); });
       },
       "-1", "0", true,
       [](const json& order) { EXPECT_EQ(order["params"]["productId"], "gem.60"); }},
      {"Global: a charge no order was made for",
       [&](const std::string& transactionId) {
         StoreRecords::write(records, StoreRecords::payload(transactionId, "gem.60"));
         const json check = globalCheckParams(globalOrder(player, "gem.60"), transactionId);
         return std::function<httplib::Result()>([this, check] { return checkGlobalReply(check); });
       },
       -1, 0, true, [](const json& order) { EXPECT_EQ(order["params"]["goods_id"], "gem.60"); }},
      {"Global: the newest open order, checked with the other's order id",
       [&](const std::string& transactionId) {
         const json first = withOrderId("CP-3", "game-3");
         EXPECT_EQ(createGlobalOrder(first)["code"], 0);
         EXPECT_EQ(createGlobalOrder(withOrderId("CP-4", "game-4"))["code"], 0);
         StoreRecords::write(records, StoreRecords::payload(transactionId, "gem.300"));
         const json check = globalCheckParams(first, transactionId);
         return std::function<httplib::Result()>([this, check] { return checkGlobalReply(check); });
       },
       -1, 0, false,
       [](const json& order) {
         EXPECT_EQ(order["params"]["cp_order_id"], "CP-4");
         EXPECT_EQ(order["params"]["orderId"], "game-3");
       }},
  };
  // The orders holding the transaction, and how many orders there are.
  const auto ordersOf = [&](const std::string& transactionId) {
    std::vector<json> holding;
    for (const auto& order : emulator->orders()) {
      if (order["params"].value("transactionId", "") == transactionId) holding.push_back(order);
    }
    return holding;
  };

  int transaction = 6200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string transactionId = std::to_string(++transaction);
    const auto pay = c.prepare(transactionId);
    const auto ordersBefore = emulator->orders();
    const auto ledgerBefore = emulator->ledger();

    refuseCredits();
    const auto refused = pay();
    creditAgain();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 500);
    EXPECT_EQ(body(refused)["code"], c.refusedCode) << refused->body;
    EXPECT_EQ(emulator->orders(), ordersBefore);
    EXPECT_EQ(emulator->ledger(), ledgerBefore);

    const auto credited = pay();
    ASSERT_TRUE(credited);
    EXPECT_EQ(credited->status, 200);
    EXPECT_EQ(body(credited)["code"], c.paidCode) << credited->body;
    const std::size_t orderCount = ordersBefore.size() + (c.newOrder ? 1 : 0);
    for (int restart = 0; restart < 2; ++restart) {
      SCOPED_TRACE(restart ? "after a restart" : "the running server");
      if (restart) startEmulator(stateDir);
      EXPECT_EQ(emulator->orders().size(), orderCount);
      const auto holding = ordersOf(transactionId);
      ASSERT_EQ(holding.size(), 1u);
      EXPECT_EQ(holding[0]["status"], "paid");
      c.paid(holding[0]);
      const auto ledger = emulator->ledger();
      ASSERT_EQ(ledger.size(), ledgerBefore.size() + 1);
      EXPECT_EQ(ledger.back()["tradeNo"], holding[0]["tradeNo"]);
      EXPECT_EQ(ledger.back().value("note", ""), c.newOrder ? "no matching order" : "");
    }
  }
  EXPECT_TRUE(emulator->rejections().empty());
}
