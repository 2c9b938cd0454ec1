/*
 * Drives five SDK server calls end to end against a loopback HTTP server and checks both sides:
 * what arrives at the server, and what the caller and the user get back. The fixture installs a
 * process-wide configuration whose host is the loopback server, then its call helper starts one
 * request and runs the main queue until the completion arrives. Signatures are recomputed from the
 * received fields with separate reference code rather than with the code under test. Overlay
 * activity is read from a recorded history, which is also process-wide and so has to be reset
 * before a test or table row relies on it.
 */
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NetWorking/API/API_SDKServerPayment.h"
#include "VeskAPI/API_SDKServer.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/UtilSigning.h"
#include "VeskAPI/VeskHTTPClient.h"
#include "platform/HttpTestServer.h"
#include "platform/foundation/MainQueue.h"
#include "platform/logging/OSLog.h"
#include "platform/uikit/ProgressHUD.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "support/ReferenceCrypto.h"
#include "support/TestApp.h"
#include "testing/VeskDevKeys.h"

using namespace VeskAPI;
using namespace std::chrono_literals;
using nlohmann::json;
using VeskPlatform::MainQueue;
using VeskPlatform::ProgressHUD;
using VeskPlatform::ProgressHUDTesting;
namespace Reference = VeskTesting::Reference;

namespace {

// Goes into the configuration as sdk_app_key and is used again as the HMAC key when the tests
// recompute signatures, so both sides have to use this one constant.
const char* kAppKey = "appkey-1001";

// Decodes a form body into a map for lookup by name. A repeated key is reported as a test failure,
// but parsing goes on and the later value wins. The map sorts its keys, so the order on the wire
// is lost here and has to be checked on the raw body.
std::map<std::string, std::string> formFields(const std::string& body) {
  httplib::Params params;
  httplib::detail::parse_query_text(body, params);
  std::map<std::string, std::string> fields;
  for (const auto& [key, value] : params) {
    EXPECT_EQ(fields.count(key), 0u) << "repeated field " << key;
    fields[key] = value;
  }
  return fields;
}

// Texts of the info messages shown since the last history reset, in the order they were shown.
std::vector<std::string> toasts() {
  std::vector<std::string> texts;
  for (const auto& op : ProgressHUDTesting::history())
    if (op.kind == ProgressHUDTesting::Operation::Kind::showInfo) texts.push_back(op.text);
  return texts;
}

}  // namespace

// Shared setup for the call tests. The configuration model, HTTP session, main queue and overlay
// are process-wide, so SetUp puts them into a known state before each test.
class SDKServerCallsTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    // Draining comes before the reset, so overlay work left in the queue by an earlier test runs
    // first and does not end up in this test's history.
    MainQueue::shared().drain();  // this thread is the main thread
    ProgressHUDTesting::reset();
    auto config = std::make_shared<ConfigModel>();
    // The value ends in a slash, and the paths checked below show the call's own path following it
    // directly.
    config->sdk_host_domain = server.url("/");
    config->sdk_app_id = "1001";
    config->sdk_plan_id = "7";
    config->sdk_channel_name = "ios_varloskApple";
    config->sdk_app_key = kAppKey;
    setConfigModel(config);
    VeskHTTPClient::initSession(VeskHTTPClientOptions::defaultVeskHTTPClientOptions());
  }
  void TearDown() override { EXPECT_EQ(ProgressHUDTesting::misuseCount(), 0u); }

  // Makes one call and runs the main queue until its completion, then until the HUD work queued
  // with it has run. The completion must come once, later, on the main thread.
  template <class Reply>
  Result<Reply> call(const std::function<void(std::function<void(Result<Reply>)>)>& start) {
    // Stays empty until the completion runs, which keeps "never completed" apart from "completed
    // with a failure".
    std::optional<Result<Reply>> got;
    int completions = 0;
    start([&](Result<Reply> result) {
      EXPECT_TRUE(MainQueue::shared().isMainThread());
      got = std::move(result);
      ++completions;
    });
    // Holds for calls that fail before sending anything too: a caller may rely on its completion
    // running after the call has returned.
    EXPECT_EQ(completions, 0) << "completed inside the call";
    EXPECT_TRUE(MainQueue::shared().runUntil([&] { return completions > 0; }, 10s));
    // Runs what was queued along with the completion, such as hiding the indicator. A second
    // completion waiting in the queue would run here as well and make the count below 2.
    MainQueue::shared().drain();
    EXPECT_EQ(completions, 1);
    // After a timeout this is an empty result, which does not count as ok.
    return got.value_or(Result<Reply>{});
  }

  // The loading indicator went up and is down again.
  static void expectIndicatorShownAndHidden() {
    // The history proves the spinner was shown at some point, and the current state proves it is
    // gone. The state is only required not to be the spinner, because an error message may have
    // taken its place.
    bool shown = false;
    for (const auto& op : ProgressHUDTesting::history())
      shown = shown || op.kind == ProgressHUDTesting::Operation::Kind::show;
    EXPECT_TRUE(shown);
    EXPECT_NE(ProgressHUD::shared().state().content, ProgressHUD::Content::spinner);
  }

  VeskTesting::HttpTestServer server;
};

TEST_F(SDKServerCallsTest, FormCallsPostSortedFieldsToTheirAddressesWithTheRightSignature) {
  std::vector<std::string> logLines;
  std::mutex logMutex;
  // The lock lets entries logged from more than one thread be appended.
  VeskPlatform::OSLog::setObserver([&](const VeskPlatform::OSLog::Entry& entry) {
    std::lock_guard<std::mutex> lock(logMutex);
    logLines.push_back(entry.text);
  });
  // Routes on the start of the path; rfind with position 0 matches only there. The replies differ
  // in shape: the /uout/ and /account/ ones carry "reason", the remaining one "msg".
  server.setHandler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/uout/", 0) == 0) {
      res.set_content(R"({"code":"0","reason":"","result":{"sentry_config":{"enable":"1"}}})",
                      "application/json");
    } else if (req.path.rfind("/account/", 0) == 0) {
      res.set_content(R"({"code":"0","reason":"ok"})", "application/json");
    } else {
      res.set_content(R"({"code":"0","msg":"ok"})", "application/json");
    }
  });

  // Unsigned: exactly the four fields.
  auto group = call<GetParameterGroupResponse>([](auto done) {
    // The last value holds a space and an ampersand; without percent-encoding, "cp 9&x" would
    // split into two fields.
    API::getParameterGroup({"2.6.18", "iOS", "1001", "cp 9&x"}, std::move(done));
  });
  ASSERT_TRUE(group.ok());
  EXPECT_TRUE(group.value->result.sentryEnabled());

  // HMAC-signed with the configuration's app key; "channelId" carries the channel name.
  CancelOrderRequest cancel{"1001",        "T1", "region changed / é", "7", "ios_varloskApple",
                            "cancel-order"};
  auto cancelled =
      call<CancelOrderResponse>([&](auto done) { API::cancelOrder(cancel, std::move(done)); });
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(cancelled.value->succeeded());

  // MD5-signed by the caller; sent as it is, empty fields included.
  VerifySessionRequest session;
  session.appChannel = "3";
  session.appType = "3";
  session.appChannelName = "ios_varloskApple";
  session.appID = "1001";
  session.authToken = "tok-secret";
  session.clientPlat = "iOS";
  session.dataDistinctID = "";
  session.uid = "u1";
  // Must come after the other fields are set, because the signature is computed from their values.
  session.sign = Util::getSignStringWithDict(session);
  auto verified =
      call<VerifySessionResponse>([&](auto done) { API::verifySession(session, std::move(done)); });
  ASSERT_TRUE(verified.ok());

  auto got = server.received();
  // Stops the test on a wrong count, since the entries are indexed below.
  ASSERT_EQ(got.size(), 3u);
  for (const auto& r : got) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    // Fields go out in ascending key order.
    std::string previous;
    // Walks the raw body pair by pair. For "a=1&b=2", pos 0 gives key "a" and end 3, then pos 4
    // gives key "b"; no further ampersand is found, so pos becomes 7, the body size, and the loop
    // ends.
    for (std::size_t pos = 0; pos < r.body.size();) {
      auto end = r.body.find('&', pos);
      std::string key = r.body.substr(pos, r.body.find('=', pos) - pos);
      // Strictly less, so a repeated key fails as well as one out of order.
      EXPECT_LT(previous, key);
      previous = key;
      pos = end == std::string::npos ? r.body.size() : end + 1;
    }
  }

  EXPECT_EQ(got[0].path, "/uout/other/switch");
  EXPECT_EQ(formFields(got[0].body),
            (std::map<std::string, std::string>{{"app_id", "1001"},
                                                {"client_plat", "iOS"},
                                                {"cp_uid", "cp 9&x"},
                                                {"sdk_version", "2.6.18"}}));

  EXPECT_EQ(got[1].path, "/pay/cancel-order/ios_varloskApple/1001");
  auto cancelFields = formFields(got[1].body);
  // The six members of the request plus "sign".
  EXPECT_EQ(cancelFields.size(), 7u);
  EXPECT_EQ(cancelFields["channelId"], "ios_varloskApple");
  EXPECT_EQ(cancelFields["exceptionInfo"], "region changed / é");
  // The whole map goes in, "sign" included; the two sides can only match if canonicalQuery leaves
  // that pair out. The signed text is built from the decoded values, not from the percent-encoded
  // body.
  EXPECT_EQ(cancelFields["sign"],
            Reference::hmacSha1Hex(kAppKey, Reference::canonicalQuery(cancelFields)));

  EXPECT_EQ(got[2].path, "/account/sdk/verify-session/1001");
  auto sessionFields = formFields(got[2].body);
  // Nine members were set above, the signature among them; the other ten are sent although nothing
  // here filled them.
  EXPECT_EQ(sessionFields.size(), 19u);
  EXPECT_EQ(sessionFields.count("data_distinct_id"), 1u);
  // The caller's signature must arrive unchanged.
  EXPECT_EQ(sessionFields["sign"], *session.sign);
  EXPECT_EQ(sessionFields["sign"], Reference::md5Hex(Reference::canonicalQuery(sessionFields) +
                                                     "&" + VeskTesting::kSigningSecret));

  // The observer refers to local variables, so it is removed once the calls are done; from here on
  // logLines is read without the lock.
  VeskPlatform::OSLog::setObserver(nullptr);
  // Neither the session token nor the server's address, which is on loopback, may appear in the
  // log.
  for (const auto& line : logLines) {
    EXPECT_EQ(line.find("tok-secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
  }
}

TEST_F(SDKServerCallsTest, OrderCallsSendTheSignedQueryTextAndASignedJSONObject) {
  server.setHandler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/pay/create-order/", 0) == 0) {
      // customInfo is JSON text inside a JSON string, so the decoder has to parse a second time to
      // reach disableNonChnRegionPayment.
      res.set_content(
          R"({"code":"0","msg":"","data":{"tradeNo":"T1","douyinUopTrack":false,
              "customInfo":"{\"disableNonChnRegionPayment\":true}"}})",
          "application/json");
    } else {
      res.set_content(R"({"code":"0","msg":"ok","data":{"tradeNo":"T1"}})", "application/json");
    }
  });

  CreateOrderRequest order;
  order.productName = "60 Gems & more";
  order.totalAmount = 600;
  order.paidAmount = 600;
  order.productQuantity = 1;
  order.productUnitPrice = 600;
  order.gameTradeNo = "G-1";
  order.gameCallbackUrl = "";  // empty: left out of the body
  order.type = "create-order";
  order.timestamp = "1700000000";
  order.qjAppId = "1001";
  order.tokenId = "tok-secret";
  auto created =
      call<CreateOrderResponse>([&](auto done) { API::createOrder(order, std::move(done)); });
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(created.value->data && created.value->data->customInfo);
  EXPECT_EQ(created.value->data->customInfo->disableNonChnRegionPayment, true);

  // Only three members are set; the rest show below how unset ones are sent.
  VerifyOrderRequest receipt;
  receipt.transactionId = "1000000001";
  receipt.qjAppId = "1001";
  receipt.uid = "u1";
  auto verified =
      call<VerifyOrderResponse>([&](auto done) { API::verifyOrder(receipt, std::move(done)); });
  ASSERT_TRUE(verified.ok());
  EXPECT_EQ(verified.value->data->tradeNo, "T1");
  expectIndicatorShownAndHidden();
  // Successful calls show the loading indicator but no message.
  EXPECT_TRUE(toasts().empty());

  auto got = server.received();
  ASSERT_EQ(got.size(), 2u);
  const auto& create = got[0];
  EXPECT_EQ(create.path, "/pay/create-order/ios_varloskApple/1001");
  EXPECT_EQ(create.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(create.header("Cache-Control"), "no-cache");
  EXPECT_FALSE(create.header("User-Agent").empty());
  // The body is the canonical query, percent-encoded, then the signature.
  auto fields = formFields(create.body);
  EXPECT_EQ(fields.count("gameCallbackUrl"), 0u);
  EXPECT_EQ(fields.count("timestamp"), 0u);
  // The timestamp member travels under the name "ts", and the signature covers it under that name.
  EXPECT_EQ(fields["ts"], "1700000000");
  EXPECT_EQ(fields["productName"], "60 Gems & more");
  // "&sign=" is 6 characters and a hex SHA-1 is 40, so the last "&sign=" has to start 46
  // characters before the end.
  ASSERT_EQ(create.body.rfind("&sign="), create.body.size() - 46);  // 40 hex digits last
  EXPECT_EQ(fields["sign"], Reference::hmacSha1Hex(kAppKey, Reference::canonicalQuery(fields)));
  EXPECT_EQ(create.body.find("60 Gems"), std::string::npos);  // encoded, not raw

  const auto& verify = got[1];
  EXPECT_EQ(verify.path, "/pay-notify/apple/v3/1001/7");
  EXPECT_EQ(verify.header("Content-Type"), "application/json");
  json body = json::parse(verify.body);
  ASSERT_TRUE(body.is_object());
  // Unlike the order form, which drops an empty gameCallbackUrl, this body keeps unset members as
  // empty text, as zoneId shows.
  EXPECT_EQ(body.size(), 19u);
  EXPECT_EQ(body["zoneId"], "");
  std::map<std::string, std::string> verifyFields;
  // get<std::string> throws on a member that is not text, so a number or null in the body fails
  // the test here.
  for (const auto& [key, value] : body.items()) verifyFields[key] = value.get<std::string>();
  EXPECT_EQ(verifyFields["sign"],
            Reference::hmacSha1Hex(kAppKey, Reference::canonicalQuery(verifyFields)));
}

// Runs each of the five calls against each of the five bad replies, 25 exchanges in all. A failed
// exchange shows the network message for every call, while a reply that arrives but does not
// decode shows a message only for createOrder and verifyOrder.
TEST_F(SDKServerCallsTest, FailedExchangesAndUndecodableRepliesPerCall) {
  struct CallCase {
    const char* name;
    bool toastsUndecodable;
    // Starts the call; `done` receives whether it succeeded.
    std::function<void(std::function<void(bool)>)> start;
  };
  // Reduces a result of whatever reply type to a bool, so that calls with different reply types
  // fit into one table.
  auto adapt = [](auto done) { return [done](auto result) { done(result.ok()); }; };
  const std::vector<CallCase> calls = {
      {"getParameterGroup", false, [&](auto done) { API::getParameterGroup({}, adapt(done)); }},
      {"cancelOrder", false, [&](auto done) { API::cancelOrder({}, adapt(done)); }},
      {"verifySession", false, [&](auto done) { API::verifySession({}, adapt(done)); }},
      {"createOrder", true, [&](auto done) { API::createOrder({}, adapt(done)); }},
      {"verifyOrder", true, [&](auto done) { API::verifyOrder({}, adapt(done)); }},
  };
  struct ReplyCase {
    const char* name;
    int status;
    const char* body;
    bool undecodable;  // false: the exchange itself fails
  };
  // A body that is not JSON counts as a failed exchange, just like the 500 status; only
  // well-formed JSON of the wrong shape counts as undecodable. In the 500 row the body has a text
  // code with both msg and reason, which leaves the status as the cause.
  const std::vector<ReplyCase> replies = {
      {"status 500 with a JSON body", 500, R"({"code":"0","msg":"","reason":""})", false},
      {"body that is not JSON", 200, "<html>", false},
      {"top level that is an array", 200, "[]", true},
      {"missing members", 200, R"({"code":"0"})", true},
      {"numeric code", 200, R"({"code":0,"msg":"","reason":""})", true},
  };
  for (const auto& reply : replies) {
    server.setHandler([&](const httplib::Request&, httplib::Response& res) {
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
    });
    for (const auto& c : calls) {
      SCOPED_TRACE(std::string(c.name) + ", " + reply.name);
      // Clears the history so that the messages compared below come from this one call.
      ProgressHUDTesting::reset();
      // The server's list keeps growing over the whole table, so only the difference counts:
      // exactly one more request, with no retry after a failure.
      auto before = server.received().size();
      auto result = call<bool>([&](auto done) {
        c.start([done](bool ok) {
          Result<bool> r;
          // The value is left unset for a failure, since a default result is not ok.
          if (ok) r.value = true;
          done(r);
        });
      });
      EXPECT_FALSE(result.ok());
      EXPECT_EQ(server.received().size(), before + 1);
      expectIndicatorShownAndHidden();
      std::vector<std::string> expected;
      // For example, createOrder with "<html>" expects the network message, createOrder with "[]"
      // the decoding message, and verifySession with "[]" none at all.
      if (!reply.undecodable) expected = {"网络错误"};
      if (reply.undecodable && c.toastsUndecodable) expected = {"数据解析错误"};
      EXPECT_EQ(toasts(), expected);
    }
  }
}

TEST_F(SDKServerCallsTest, NothingIsSentBeforeStartUpOrToAnAddressThatIsNotAURL) {
  // Checks a createOrder that fails before sending: the completion still comes later with a
  // described error, and the indicator still goes up and down.
  auto expectUnsentFailure = [&](const std::vector<std::string>& expectedToasts) {
    ProgressHUDTesting::reset();
    auto result = call<CreateOrderResponse>(
        [](auto done) { API::createOrder(CreateOrderRequest{}, std::move(done)); });
    EXPECT_FALSE(result.ok());
    // A failure here leaves only this lambda; the test itself goes on.
    ASSERT_TRUE(result.error);
    EXPECT_FALSE(result.error->description.empty());
    expectIndicatorShownAndHidden();
    EXPECT_EQ(toasts(), expectedToasts);
  };

  auto config = configModel();
  // No configuration model stands for the state before start-up; the call must fail without a
  // message.
  setConfigModel(nullptr);
  expectUnsentFailure({});
  setConfigModel(config);

  // A copy is changed, so the model kept in config stays valid for the later steps.
  auto badAddress = std::make_shared<ConfigModel>(*config);
  badAddress->sdk_host_domain = "not a url/";
  setConfigModel(badAddress);
  expectUnsentFailure({});
  // The other calls hand the address to the session, which refuses it as a failed exchange.
  ProgressHUDTesting::reset();
  auto verify = call<VerifyOrderResponse>(
      [](auto done) { API::verifyOrder(VerifyOrderRequest{}, std::move(done)); });
  EXPECT_FALSE(verify.ok());
  EXPECT_EQ(toasts(), std::vector<std::string>{"网络错误"});

  // A configured id cannot climb out of its path level.
  auto dots = std::make_shared<ConfigModel>(*config);
  dots->sdk_app_id = "..";
  dots->sdk_channel_name = "a/b?c";
  setConfigModel(dots);
  // The outcome does not matter here; only the request that reached the server is examined.
  call<CancelOrderResponse>(
      [](auto done) { API::cancelOrder(CancelOrderRequest{}, std::move(done)); });
  // This is the only request of the whole test, which also proves that the three calls before it
  // sent nothing.
  ASSERT_EQ(server.received().size(), 1u);
  // The target is compared because it still shows the encoding. The slash and question mark in
  // "a/b?c" become %2F and %3F, and the dots of ".." become %2E%2E, so each value stays a single
  // path segment.
  EXPECT_EQ(server.received()[0].target, "/pay/cancel-order/a%2Fb%3Fc/%2E%2E");
}
