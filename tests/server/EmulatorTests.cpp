/*
 * Runs the emulator in-process, talks to it over real HTTP on the loopback address, and checks
 * both its replies and its own log of requests, rejections and orders. The fixture starts an
 * emulator and points the process-wide SDK configuration at it, so keys, ids and addresses in that
 * record must agree with the emulator's default app. Tests then build signed requests through the
 * SDK helpers, or by hand when a request has to be wrong. Refusals are checked twice: by the code
 * in the reply and by the number of rejections recorded. The last two tests work without the
 * fixture, one on the fault script parser and one on state kept on disk between two emulators.
 */
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/OCTool.h"
#include "VeskAPI/StringExtensions.h"
#include "VeskAPI/UtilPassport.h"
#include "VeskAPI/UtilSigning.h"
#include "VeskEmulator/Emulator.h"
#include "platform/foundation/Device.h"
#include "support/StoreRecords.h"
#include "support/TestApp.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskEmulator::Emulator;

namespace {

// Takes the object by value, so the caller's copy stays as it was and one base request can feed
// several cases. An existing key is replaced: with(base, "appId", "pp-x") differs from base in
// that member alone.
json with(json object, const std::string& key, const json& value) {
  object[key] = value;
  return object;
}

// Uses the number both as the passport id and as the phone, so the account can later be looked up
// by number, as tokenFor() does. The other members keep their defaults.
VeskEmulator::PassportAccount phoneAccount(const std::string& number) {
  VeskEmulator::PassportAccount account;
  account.passportId = number;
  account.phone = number;
  return account;
}

// The emulator with its default app, and the SDK's configuration record pointing at it, so the
// SDK's own signing helpers build the requests.
class EmulatorTest : public VeskTesting::AppTest {
 protected:
  // The emulator has to be running before the configuration and the client are filled in, since
  // both take its address from the started instance.
  void SetUp() override {
    VeskPlatform::DeviceFacts facts = VeskPlatform::Device::fromMachine();
    // Pins the vendor identifier while the other device facts stay those of the machine.
    facts.vendorIdentifier = "VENDOR-ID";
    VeskPlatform::Device::setOverride(facts);
    emulator.start();
    auto config = std::make_shared<ConfigModel>();
    config->AppID = "pp-1001";
    config->appKey = "ppkey-1001";
    config->sdkserver = emulator.passportUrl();
    config->sdk_app_id = "1001";
    config->sdk_app_key = "appkey-1001";
    config->sdk_plan_id = "7";
    config->sdk_channel_name = "ios_varloskApple";
    setConfigModel(config);
    client = std::make_unique<httplib::Client>("127.0.0.1", emulator.port());
  }
  // The configuration and the device override are process-wide, so they are cleared here;
  // otherwise the next test would start with a record pointing at an emulator that is gone.
  void TearDown() override {
    setConfigModel(nullptr);
    VeskPlatform::Device::clearOverride();
  }

  // Gives a null value when no reply came and a discarded value when the body is not JSON, because
  // parsing runs with exceptions off. Indexing the null value yields null, so a lost reply shows
  // up as a failed comparison with the expected code.
  static json body(const httplib::Result& result) {
    return result ? json::parse(result->body, nullptr, false) : json();
  }
  // Strips the base address off a full address the SDK built.
  std::string target(const std::string& url) const {
    // The base address is taken to end in a slash. It is cut off with that slash, and the leading
    // "/" puts it back.
    std::string base = emulator.baseUrl();
    return "/" + url.substr(base.size());
  }
  // Sends one passport call the way the SDK does: passportURL() adds the fixed members and the
  // signature, and only the host part is dropped before the request goes through the shared
  // client.
  json passport(const std::string& word, const json& params) {
    auto url = Util::passportURL(word, params);
    EXPECT_TRUE(url.has_value());
    return body(client->Get(target(url.value_or("")).c_str()));
  }
  httplib::Result getConfig(json query, const httplib::Headers& headers = {}) {
    // Signs only when the caller brought no signature. A test that needs a wrong one puts its own
    // "sign" in the query, and it goes out untouched.
    if (!query.contains("sign")) query["sign"] = Util::getSignStringWithDict(query);
    return client->Get(("/config/1001?" + Util::serialStrWithDict(query).urlEncodeStr).c_str(),
                       headers);
  }
  // A complete, acceptable query without its signature; tests change or erase one member before
  // getConfig() signs it. The plan id is a number while the other members are strings, so signing
  // and query building must turn it into the same text.
  static json configQuery() {
    return {{"app_id", "1001"},
            {"plan_id", 7},
            {"channel_id", "ios_varloskApple"},
            {"channel_version", "5.2.0"},
            {"device_platform", "ios"},
            {"sdk_version", "2.6.18"},
            {"app_version", "1.0"}};
  }
  httplib::Result postForm(const std::string& path, const std::string& form) {
    return client->Post(path.c_str(), form, "application/x-www-form-urlencoded; charset=utf-8");
  }

  Emulator emulator;
  std::unique_ptr<httplib::Client> client;
};

}  // namespace

TEST_F(EmulatorTest, ConfigServesTextsCachingHeadersAndThePassportSettings) {
  // Only the channel settings are set here. The ids, keys and Last-Modified value expected below
  // come from the defaults of AppSettings.
  VeskEmulator::AppSettings app;
  app.channelConfig = {{"toast_duration_seconds", "5"}};
  emulator.addApp(app);

  auto reply = getConfig(configQuery());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Last-Modified"), app.lastModified);
  EXPECT_EQ(reply->get_header_value("Cache-Control"), "max-age=3600");
  json result = body(reply);
  EXPECT_EQ(result["code"], "0");
  json channel = result["result"]["channelConfig"];
  EXPECT_EQ(channel["passport_host_domain"], emulator.passportUrl());
  EXPECT_EQ(channel["channel_app_id"], "pp-1001");
  EXPECT_EQ(channel["passport_app_key"], "ppkey-1001");
  EXPECT_EQ(channel["toast_duration_seconds"], "5");
  // Exact counts, so a setting added to or removed from the served defaults must be matched here.
  // The toast entry set above is among the 29.
  EXPECT_EQ(channel.size(), 29u);
  EXPECT_EQ(result["result"]["appConfig"].size(), 11u);
  // Each setting has to travel as text, even a numeric one: the duration is "5", not 5. The key is
  // printed on failure to show which entry broke this.
  for (const auto& part : {channel, result["result"]["appConfig"]}) {
    for (const auto& [key, value] : part.items()) EXPECT_TRUE(value.is_string()) << key;
  }
  EXPECT_TRUE(emulator.rejections().empty());
}

TEST_F(EmulatorTest, ConfigAnswers304OnlyForTheCurrentLastModified) {
  // This date has to equal the default app's Last-Modified value. If that default changes, this
  // literal must change with it, or the emulator will answer 200.
  auto same = getConfig(configQuery(), {{"If-Modified-Since", "Mon, 14 Dec 2026 08:00:00 GMT"}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 304);
  EXPECT_TRUE(same->body.empty());

  // A date one day earlier is not the current one, so the full reply is sent again.
  auto older = getConfig(configQuery(), {{"If-Modified-Since", "Sun, 13 Dec 2026 08:00:00 GMT"}});
  ASSERT_TRUE(older);
  EXPECT_EQ(older->status, 200);
  EXPECT_EQ(body(older)["code"], "0");
}

TEST_F(EmulatorTest, ConfigRejectsBadSignaturesAndParameters) {
  json tampered = configQuery();
  // The signature is taken before the version changes. getConfig() sees that "sign" is present and
  // does not sign again, so the mismatch reaches the emulator.
  tampered["sign"] = Util::getSignStringWithDict(tampered);
  tampered["app_version"] = "2.0";  // changed after signing
  // This query and the next carry no "sign", so getConfig() signs them after the change. Their
  // signatures are right, and the parameter check is what answers -251 instead of -1.
  json missing = configQuery();
  missing.erase("channel_id");
  json otherApp = configQuery();
  otherApp["app_id"] = "9999";

  const struct {
    const char* name;
    json query;
    const char* code;
  } cases[] = {
      {"tampered", tampered, "-1"},
      {"forged sign", with(configQuery(), "sign", std::string(32, '0')), "-1"},
      {"missing key", missing, "-251"},
      {"app id of another address", otherApp, "-251"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = getConfig(c.query);
    ASSERT_TRUE(reply);
    // A refusal still travels as HTTP 200; the outcome is in the body's code, with a reason and no
    // result member.
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(body(reply)["code"], c.code);
    EXPECT_TRUE(body(reply)["reason"].is_string());
    EXPECT_FALSE(body(reply).contains("result"));
  }
  // One rejection per case: none goes unrecorded and none is recorded twice.
  EXPECT_EQ(emulator.rejections().size(), std::size(cases));
}

TEST_F(EmulatorTest, PassportSmsLoginIssuesATokenThatLogsInAgain) {
  const std::string phone = "13800001111";
  EXPECT_EQ(passport("loginCaptcha", {{"passportId", phone}, {"captchaId", ""}})["code"], 1);
  // The code is stored under the passport id it was sent to, so the test can read it back without
  // any message being delivered.
  auto code = emulator.lastSmsCode(phone);
  ASSERT_TRUE(code);

  // The emulator saw the phone number decrypted, and the device id too.
  auto seen = emulator.requests("/passport/v3/loginCaptcha");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].params["passportId"], phone);
  EXPECT_EQ(seen[0].params["appId"], "pp-1001");
  EXPECT_FALSE(seen[0].params["deviceId"].get<std::string>().empty());

  // A wrong code answers 0 and does not use up the issued one, which still logs in on the next
  // line.
  EXPECT_EQ(passport("loginBySms", {{"passportId", phone}, {"captcha", "000000x"}})["code"], 0);
  json login = passport("loginBySms", {{"passportId", phone}, {"captcha", *code}});
  EXPECT_EQ(login["code"], 1);
  EXPECT_EQ(login["hasBindedPhone"], true);
  EXPECT_EQ(login["forceBindPhone"], false);
  EXPECT_EQ(login["passportId"], phone);
  EXPECT_EQ(login["accountType"], 0);
  // The first three and last four digits stay and the middle four are masked: 13800001111 becomes
  // 138****1111.
  EXPECT_EQ(login["fuzzyMobile"], "138****1111");
  ASSERT_TRUE(login["token"].is_string());

  json again = passport("loginByToken", {{"token", login["token"]}});
  EXPECT_EQ(again["code"], 1);
  // The token must lead back to the same account, not merely to some successful login.
  EXPECT_EQ(again["uid"], login["uid"]);
  EXPECT_EQ(passport("loginByToken", {{"token", "unknown"}})["code"], 0);
  // The two failed logins above were well-formed and correctly signed, so they count as ordinary
  // answers, not as rejections.
  EXPECT_TRUE(emulator.rejections().empty());
}

TEST_F(EmulatorTest, PassportRegistrationAndPasswordLoginHonourTheCaptchaSwitch) {
  const std::string email = "player@example.test";
  // The password travels as a digest, and the account must hold exactly that digest afterwards.
  // Login below therefore sends the digest too, never the plain text.
  const std::string digest = *OCTool::signEncode(std::string("secret-1"));
  EXPECT_EQ(passport("sendEmailCaptcha", {{"passportId", email}, {"email", email}})["code"], 1);
  json registered = passport("register", {{"phoneCountryCode", "CN"},
                                          {"realName", "Zhang San"},
                                          {"idCardNo", "110101199003077777"},
                                          {"email", email},
                                          {"code", *emulator.lastSmsCode(email)},
                                          {"password", digest}});
  EXPECT_EQ(registered["code"], 1);
  EXPECT_EQ(registered["accountType"], 1);
  auto account = emulator.account(email);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->passwordDigest, digest);
  EXPECT_EQ(account->realName, "Zhang San");

  // Turned on only after registration, so from here on each login needs both a captcha id and an
  // answer to it.
  emulator.setCaptchaRequired(true);
  json captcha = passport("createCaptcha", {{"account", email}, {"action", "login"}});
  EXPECT_TRUE(captcha["captchaConfig"].contains("aid_encrypted"));
  // The id is genuine but there is no captchaResult, so the right password alone is not enough.
  json withoutAnswer = {
      {"passportId", email}, {"password", digest}, {"captchaId", captcha["captchaId"]}};
  EXPECT_EQ(passport("login", withoutAnswer)["code"], 0);

  // A fresh captcha is created for each attempt because an id is spent by its first use. With an
  // old id, the next login would fail for that reason and prove nothing about the password.
  captcha = passport("createCaptcha", {{"account", email}, {"action", "login"}});
  json wrongPassword = {{"passportId", email},
                        {"password", *OCTool::signEncode(std::string("nope"))},
                        {"captchaId", captcha["captchaId"]},
                        {"captchaResult", "ok"}};
  EXPECT_EQ(passport("login", wrongPassword)["code"], 0);

  captcha = passport("createCaptcha", {{"account", email}, {"action", "login"}});
  json good = {{"passportId", email},
               {"password", digest},
               {"captchaId", captcha["captchaId"]},
               {"captchaResult", "ok"}};
  EXPECT_EQ(passport("login", good)["code"], 1);
  // A captcha id serves one request only.
  EXPECT_EQ(passport("login", good)["code"], 0);
}

TEST_F(EmulatorTest, PassportRejectsForgedOrMalformedRequests) {
  // Hand-built requests: canonical query, then Base64(MD5(query:word:key)) as "sign".
  auto signedTarget = [](const std::string& word, const json& params, const std::string& key) {
    // The signature covers the plain serialised query, while the URL-encoded form is what gets
    // sent. For the word "config" the signed text is the query followed by ":config:" and the key.
    auto query = Util::serialStrWithDict(params);
    std::string sign = *OCTool::signEncode(query.serialStr + ":" + word + ":" + key);
    // Base64 text can contain "+", "/" and "=", which would be misread in a query string, so the
    // signature is encoded as well.
    return "/passport/v3/" + word + "?" + query.urlEncodeStr + "&sign=" + urlEncode(sign);
  };
  // The fixed members as the SDK sends them (device id encrypted), read back from its address.
  const std::string sdkTarget = target(*Util::passportURL("config", json::object()));
  httplib::Params sent;
  // Splits and decodes the query, so the members are plain values again and can be signed and
  // encoded anew. The function sits in httplib's detail namespace, so a library update may change
  // it.
  httplib::detail::parse_query_text(sdkTarget.substr(sdkTarget.find('?') + 1), sent);
  json base = json::object();
  // The SDK's own signature is dropped because signedTarget() computes a new one for each changed
  // request.
  for (const auto& [key, value] : sent)
    if (key != "sign") base[key] = value;
  json noDevice = base;
  noDevice.erase("deviceId");

  // Each case departs from a good request in one respect. Apart from the first, they are signed
  // with the right key, so the expected reason comes from the changed member or word and not from
  // the signature.
  const struct {
    const char* name;
    std::string target;
    int code;
    const char* reason;
  } cases[] = {
      {"signed with another key", signedTarget("config", base, "wrong-key"), -1, "sign error"},
      {"without deviceId", signedTarget("config", noDevice, "ppkey-1001"), -2,
       "missing parameter deviceId"},
      {"unknown app", signedTarget("config", with(base, "appId", "pp-x"), "ppkey-1001"), -2,
       "unknown appId"},
      {"personal field in clear",
       signedTarget("bindPhoneCaptcha", with(base, "phone", "13800001111"), "ppkey-1001"), -3,
       "cannot decrypt phone"},
      {"unknown word", signedTarget("noSuchCall", base, "ppkey-1001"), -1, "unknown call"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json reply = body(client->Get(c.target.c_str()));
    EXPECT_EQ(reply["code"], c.code);
    EXPECT_TRUE(reply["msg"].is_string());
    // Stops the test before back() is called on an empty list. The newest entry belongs to the
    // request just sent, since requests go out one at a time.
    ASSERT_FALSE(emulator.rejections().empty());
    EXPECT_EQ(emulator.rejections().back().reason, c.reason);
  }
  EXPECT_EQ(emulator.rejections().size(), std::size(cases));
  EXPECT_EQ(emulator.rejections().back().path, "/passport/v3/noSuchCall");

  // The SDK's own address for the same call is accepted.
  json config = passport("config", json::object());
  EXPECT_EQ(config["code"], 1);
  EXPECT_TRUE(config["config"]["captcha_h5_url"].is_string());
}

TEST_F(EmulatorTest, SessionVerificationChecksTheSignatureAndTheToken) {
  emulator.addAccount(phoneAccount("13800002222"));
  // The account has to be added first, because the token is looked up by its number and the result
  // is dereferenced at once.
  const std::string token = *emulator.tokenFor("13800002222");
  json fields = {{"app_id", "1001"},       {"auth_token", token},    {"client_plat", "iOS"},
                 {"data_distinct_id", ""}, {"sdk_version", "5.2.0"}, {"uid", "1"}};
  // Builds the form body by hand from whatever members it is given, including a stale or altered
  // signature. Members come out in key order, joined by "&", as in app_id=1001&auth_token=...
  // Values must be strings, since get throws on any other type.
  auto send = [&](const json& f) {
    std::string form;
    for (const auto& [key, value] : f.items())
      form += (form.empty() ? "" : "&") + key + "=" + urlEncode(value.get<std::string>());
    return body(postForm("/account/sdk/verify-session/1001", form));
  };

  json good = fields;
  // Signs the fields without a "sign" member, then adds the result to the copy that is sent.
  good["sign"] = Util::getSignStringWithDict(fields);
  json reply = send(good);
  EXPECT_EQ(reply["code"], "0");
  EXPECT_TRUE(reply["result"]["accesstoken"]["verifyTimestamp"].is_number_integer());
  EXPECT_TRUE(reply["result"]["accesstoken"]["verifySign"].is_string());
  EXPECT_TRUE(reply["result"]["certification"].is_string());
  EXPECT_TRUE(reply["result"]["userinfo"]["cpUid"].is_string());

  json forged = good;
  forged["uid"] = "2";  // changed after signing
  EXPECT_EQ(send(forged)["code"], "-1");
  EXPECT_EQ(emulator.rejections().size(), 1u);

  // Signed again after the token changes, so the signature is right and the unknown token is the
  // only cause of failure.
  json stale = fields;
  stale["auth_token"] = "expired";
  stale["sign"] = Util::getSignStringWithDict(stale);
  reply = send(stale);
  EXPECT_NE(reply["code"], "0");
  EXPECT_TRUE(reply["reason"].is_string());
}

TEST_F(EmulatorTest, OrdersAreCreatedPaidAndCancelledOnlyWithValidSignatures) {
  // The buyer: a signed-in player whose SDK-side id is "u1".
  VeskEmulator::PassportAccount player;
  player.passportId = player.phone = "13800000001";
  player.uid = "1";
  emulator.addAccount(player);
  // The amounts agree with each other: one unit at 600 makes a total of 600, paid in full. The
  // "type" member is part of the signed data.
  const json order = {{"productId", "gem.60"},
                      {"uid", "u1"},
                      {"tokenId", emulator.tokenFor(player.passportId).value_or("")},
                      {"totalAmount", 600},
                      {"paidAmount", 600},
                      {"productQuantity", 1},
                      {"productUnitPrice", 600},
                      {"qjAppId", "1001"},
                      {"gameCallbackUrl", ""},
                      {"type", "create-order"}};
  auto created =
      body(postForm("/pay/create-order/ios_varloskApple/1001", Util::hmacSignedQuery(order)));
  // Must hold before the trade number is read, because converting a null member to a string would
  // throw.
  ASSERT_EQ(created["code"], "0");
  const std::string tradeNo = created["data"]["tradeNo"];
  EXPECT_EQ(created["data"]["douyinUopTrack"], false);

  // The store vouches for the transaction, bought with the order's account token.
  emulator.setStoreRecords(app.folder() + "/store-records");
  // The record ties transaction 1000001 to this order through the product id and the account token
  // returned on creation; the notification below names the same transaction and product.
  VeskTesting::StoreRecords::write(
      app.folder() + "/store-records",
      VeskTesting::StoreRecords::payload("1000001", "gem.60", created["data"]["appAccountToken"]));
  // The notification goes out as a JSON body with the signature as one more member, unlike the
  // order calls, which send a signed form.
  json notify = Util::addHmacSign(
      {{"transactionId", "1000001"}, {"productId", "gem.60"}, {"uid", "u1"}, {"qjAppId", "1001"}});
  auto paid = body(client->Post("/pay-notify/apple/v3/1001/7", notify.dump(), "application/json"));
  EXPECT_EQ(paid["code"], "0");
  EXPECT_EQ(paid["data"]["tradeNo"], tradeNo);

  const json cancel = {{"qjAppId", "1001"}, {"tradeNo", tradeNo}, {"type", "cancel-order"}};
  // Cancelling after payment is answered with success, yet the order's status must not change.
  auto cancelled = body(postForm("/pay/cancel-order/ios_varloskApple/1001",
                                 Util::serialStrWithDict(Util::addHmacSign(cancel)).urlEncodeStr));
  EXPECT_EQ(cancelled["code"], "0");
  EXPECT_EQ(cancelled["msg"], "");
  ASSERT_EQ(emulator.orders().size(), 1u);
  EXPECT_EQ(emulator.orders()[0]["status"], "paid");  // a paid order stays paid
  EXPECT_TRUE(emulator.rejections().empty());

  // The same calls signed with another key.
  auto config = configModel();
  // The signing helpers take the key from this shared record, so changing it here alters the
  // signature of each request built below. TearDown() drops the record.
  config->sdk_app_key = "wrong-key";
  // The three requests are sent while this table is being initialised, in the order written; the
  // loop afterwards only inspects the stored replies.
  const struct {
    const char* name;
    httplib::Result reply;
  } forged[] = {
      {"create", postForm("/pay/create-order/ios_varloskApple/1001", Util::hmacSignedQuery(order))},
      {"notify",
       client->Post("/pay-notify/apple/v3/1001/7",
                    Util::addHmacSign({{"transactionId", "1000002"}}).dump(), "application/json")},
      {"cancel", postForm("/pay/cancel-order/ios_varloskApple/1001",
                          Util::serialStrWithDict(Util::addHmacSign(cancel)).urlEncodeStr)},
  };
  for (const auto& c : forged) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(body(c.reply)["code"], "-1");
    EXPECT_TRUE(body(c.reply)["msg"].is_string());
  }
  EXPECT_EQ(emulator.rejections().size(), std::size(forged));
  // The create call signed with the wrong key must not leave a second order behind.
  EXPECT_EQ(emulator.orders().size(), 1u);
}

TEST_F(EmulatorTest, ParameterGroupSwitchNeedsItsFourFields) {
  auto reply = body(
      postForm("/uout/other/switch", "app_id=1001&client_plat=iOS&cp_uid=cp1&sdk_version=2.6.18"));
  EXPECT_EQ(reply["code"], "0");
  EXPECT_TRUE(reply["result"]["sentry_config"].is_object());

  // Two of the four fields are left out, which is refused and recorded. Neither request carries a
  // signature, so the fields alone decide.
  EXPECT_EQ(body(postForm("/uout/other/switch", "app_id=1001&client_plat=iOS"))["code"], "-1");
  EXPECT_EQ(emulator.rejections().size(), 1u);
}

TEST_F(EmulatorTest, FaultsApplyToTheirEndpointForCountRequests) {
  using VeskEmulator::Fault;
  Fault unavailable;
  unavailable.status = 503;
  // Two requests are answered with 503 and the third is normal. The other faults keep the default
  // count of one.
  unavailable.count = 2;
  // The path is a prefix: "/config/" catches the request for "/config/1001".
  emulator.injectFault("/config/", unavailable);
  Fault failing;
  failing.serverCode = "-252";
  // Three faults are queued on this path in all. They are used one per request in the order they
  // were injected, which the passport checks below rely on.
  emulator.injectFault("/passport/v3/config", failing);
  Fault garbage;
  garbage.malformedBody = true;
  emulator.injectFault("/pay/create-order/", garbage);
  Fault dropped;
  dropped.closeConnection = true;
  emulator.injectFault("/uout/", dropped);
  // Reply members change the answer that follows, normal or failing.
  Fault changed;
  // One member replaces a value of the normal reply and the other adds a new one.
  changed.replyMembers = {{"config", "changed"}, {"added", true}};
  emulator.injectFault("/passport/v3/config", changed);
  Fault silent;
  silent.serverCode = "5";
  silent.replyMembers = {{"msg", ""}};
  emulator.injectFault("/passport/v3/config", silent);

  for (int i = 0; i < 2; ++i) {
    auto reply = getConfig(configQuery());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
  }
  EXPECT_EQ(body(getConfig(configQuery()))["code"], "0");  // the fault is used up

  json passportReply = passport("config", json::object());
  // The fault's code is given as text, but a passport reply carries it as a number: "-252" arrives
  // as -252.
  EXPECT_EQ(passportReply["code"], -252);
  EXPECT_TRUE(passportReply["msg"].is_string());
  // The whole reply is compared: "config" is replaced, "added" is new, and the normal code and
  // message stay.
  EXPECT_EQ(passport("config", json::object()),
            json({{"code", 1}, {"msg", ""}, {"config", "changed"}, {"added", true}}));
  EXPECT_EQ(passport("config", json::object()), json({{"code", 5}, {"msg", ""}}));
  EXPECT_EQ(passport("config", json::object())["code"], 1);  // the faults are used up

  // This form is unsigned and incomplete, yet no rejection is recorded: the fault answers in place
  // of the normal checks.
  auto created = postForm("/pay/create-order/ios_varloskApple/1001", "a=1");
  ASSERT_TRUE(created);
  EXPECT_TRUE(json::parse(created->body, nullptr, false).is_discarded());

  // The connection is closed without a reply, so the client has no result to convert.
  EXPECT_FALSE(postForm("/uout/other/switch", "app_id=1001"));
  EXPECT_TRUE(emulator.rejections().empty());  // faults are not rejections
}

TEST_F(EmulatorTest, DelayedReplyOutlastsAShortClientTimeout) {
  VeskEmulator::Fault slow;
  slow.delayMs = 120000;
  emulator.injectFault("/config/", slow);
  // The second argument is in microseconds, so the client gives up after 200 ms while the reply is
  // held back for 120 s.
  client->set_read_timeout(0, 200 * 1000);
  EXPECT_FALSE(getConfig(configQuery()));
  // stop() does not wait out the scripted delay: it ends in a fraction of it, however loaded the
  // machine.
  const auto before = std::chrono::steady_clock::now();
  emulator.stop();
  // Thirty seconds is a quarter of the scripted delay: generous for a slow machine, but out of
  // reach if stop() waited for the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
}

TEST_F(EmulatorTest, ATrickledReplyArrivesWholeAtItsRateAndStopCutsItShort) {
  // An undisturbed reply is fetched first, as the reference for both the content and the expected
  // duration.
  const auto plain = getConfig(configQuery());
  ASSERT_TRUE(plain);
  VeskEmulator::Fault trickle;
  trickle.trickleBytesPerSecond = 4000;
  emulator.injectFault("/config/", trickle);
  const auto started = std::chrono::steady_clock::now();
  const auto slow = getConfig(configQuery());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->status, 200);
  EXPECT_EQ(json::parse(slow->body), json::parse(plain->body));
  // The lower bound is 80 percent of the time the body needs at 4000 bytes per second. A body of
  // 2000 bytes needs 500 ms, so at least 400 ms must pass. There is no upper bound, as a loaded
  // machine may take longer.
  EXPECT_GE(took, std::chrono::milliseconds(plain->body.size() * 1000 / 4000 * 8 / 10));

  // The first fault was used up by one request, so this one applies next. At one byte per second
  // the gaps exceed the 300 ms read timeout, and the client gives up.
  trickle.trickleBytesPerSecond = 1;
  emulator.injectFault("/config/", trickle);
  client->set_read_timeout(0, 300 * 1000);
  EXPECT_FALSE(getConfig(configQuery()));
  // The whole reply would take many minutes at this rate; stop() cuts it short.
  const auto before = std::chrono::steady_clock::now();
  emulator.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
}

// Checks that a script keeps its order and that omitted members fall back to defaults: the first
// entry leaves out the delay, the second leaves out the count and gets 1.
TEST(FaultScriptTest, ReadsEveryFaultMemberInOrderAndRefusesAnythingElse) {
  const auto script = VeskEmulator::parseFaultScript(R"([
      {"path": "/passport/v3/login", "status": 503, "count": 2},
      {"path": "/config/", "delayMs": 10, "malformedBody": true, "closeConnection": true,
       "serverCode": "-1", "trickleBytesPerSecond": 2, "replyMembers": {"msg": ""}}])");
  ASSERT_TRUE(script);
  ASSERT_EQ(script->size(), 2u);
  EXPECT_EQ((*script)[0].first, "/passport/v3/login");
  EXPECT_EQ((*script)[0].second.status, 503);
  EXPECT_EQ((*script)[0].second.count, 2);
  EXPECT_EQ((*script)[0].second.delayMs, 0);
  const auto& all = (*script)[1].second;
  EXPECT_EQ((*script)[1].first, "/config/");
  EXPECT_EQ(all.delayMs, 10);
  EXPECT_TRUE(all.malformedBody);
  EXPECT_TRUE(all.closeConnection);
  EXPECT_EQ(all.serverCode, "-1");
  EXPECT_EQ(all.trickleBytesPerSecond, 2);
  EXPECT_EQ(all.replyMembers, json({{"msg", ""}}));
  EXPECT_EQ(all.count, 1);
  // Null means that no reply members were given, which is distinct from an object that was given.
  EXPECT_TRUE((*script)[0].second.replyMembers.is_null());
  // An empty array is a valid script with no faults, not an error.
  EXPECT_EQ(VeskEmulator::parseFaultScript("[]")->size(), 0u);

  // Each text is paired with a fragment of the message it must cause. Faults are numbered from 1,
  // so a bad second entry is reported as "fault 2". The value 4294967296 is 2 to the power of 32,
  // which would turn into 0 if cut to 32 bits, so it has to be refused before narrowing. The 300
  // nested arrays are well-formed JSON, yet are refused as a whole rather than as a bad first
  // entry.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"path": "/config/"})", "a fault script is a JSON array"},
      {R"([{"path": "/config/"},)", "a fault script is a JSON array"},
      {std::string(300, '[') + std::string(300, ']'), "a fault script is a JSON array"},
      {R"(["/config/"])", "fault 1: not an object"},
      {R"([{"status": 503}])", "fault 1: \"path\" must start with \"/\""},
      {R"([{"path": "/a"}, {"path": "/b", "stat": 1}])", "fault 2: unknown member \"stat\""},
      {R"([{"path": "/a", "status": "503"}])", "\"status\" must be an integer of at least 0"},
      {R"([{"path": "/a", "delayMs": -1}])", "\"delayMs\" must be an integer of at least 0"},
      {R"([{"path": "/a", "count": 0}])", "\"count\" must be an integer of at least 1"},
      {R"([{"path": "/a", "trickleBytesPerSecond": 2.5}])", "\"trickleBytesPerSecond\" must"},
      {R"([{"path": "/a", "status": 4294967296}])", "\"status\" must be an integer"},
      {R"([{"path": "/a", "malformedBody": 1}])", "\"malformedBody\" must be true or false"},
      {R"([{"path": 7}])", "\"path\" must be a string"},
      {R"([{"path": "/a", "replyMembers": [1]}])", "\"replyMembers\" must be an object"},
  };
  for (const auto& [text, reason] : refused) {
    std::string why;
    EXPECT_FALSE(VeskEmulator::parseFaultScript(text, &why)) << text;
    // Searches for the fragment instead of comparing the full message, so some entries leave out
    // the leading fault number.
    EXPECT_NE(why.find(reason), std::string::npos) << text << " -> " << why;
  }
}

TEST(EmulatorState, AccountsAndTokensSurviveARestart) {
  VeskTesting::TestApp app;
  const std::string dir = app.folder() + "/emulator-state";
  std::string token;
  {
    // The inner scope destroys the first emulator before the second opens the same folder, so
    // whatever the second knows must have come from disk. Accounts and tokens can be made without
    // starting the server.
    Emulator first(VeskEmulator::Options{0, dir, "", "", "", ""});
    first.addAccount(phoneAccount("13800003333"));
    token = *first.tokenFor("13800003333");
  }
  struct stat info {};
  ASSERT_EQ(::stat((dir + "/emulator-state.json").c_str(), &info), 0);
  // The mask removes the file type bits and leaves the permissions. The state file must be
  // readable and writable by its owner alone, as it keeps login tokens.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Emulator second(VeskEmulator::Options{0, dir, "", "", "", ""});
  second.start();
  httplib::Client client("127.0.0.1", second.port());
  const json fields = {{"app_id", "1001"}, {"auth_token", token}};
  auto reply = client.Post(
      "/account/sdk/verify-session/1001",
      Util::serialStrWithDict(fields).urlEncodeStr + "&sign=" + Util::getSignStringWithDict(fields),
      "application/x-www-form-urlencoded");
  ASSERT_TRUE(reply);
  // Success means the second emulator recognised a token that only the first one had issued.
  EXPECT_EQ(json::parse(reply->body)["code"], "0");
}
