// JSON nested far deeper than any real document (100,000 levels), from the game, the account
// server and the files the SDK reads: each is unreadable and answered on the road an unreadable
// text takes, instead of exhausting the stack. Also ids of the account server beyond 32 bits.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/CHAccountService.h"
#include "VeskAPI/UtilKeychain.h"
#include "VeskAPI/UtilResults.h"
#include "facade/ChinaTestSupport.h"
#include "facade/FacadeTestSupport.h"
#include "platform/HttpTestServer.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/MainQueue.h"

using namespace VeskAPI;
using namespace VeskTesting;
using nlohmann::json;

namespace {

constexpr std::size_t kLevels = 100000;

// `levels` nested arrays.
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}
// `levels` nested objects, each holding the next under "a".
std::string nestedObjects(std::size_t levels) {
  std::string out;
  for (std::size_t i = 1; i < levels; ++i) out += "{\"a\":";
  return out + "{}" + std::string(levels - 1, '}');
}
// A JSON object with the given members and a member "deep" holding `deepValue`.
std::string objectWithDeepMember(const std::string& members,
                                 const std::string& deepValue = nested(kLevels)) {
  return "{" + members + (members.empty() ? "" : ",") + "\"deep\":" + deepValue + "}";
}

// A Global game whose account server is a loopback server answering every request with `reply`.
class GlobalInput : public GlobalFacadeTest {
 protected:
  void SetUp() override {
    GlobalFacadeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;  // handed to a process of its own
    server.setHandler([this](const httplib::Request&, httplib::Response& res) {
      res.set_content(reply, "application/json");
    });
    auto file = globalConfigFile();
    file["project"]["sdk_host_domain"] = server.url("/");
    writeConfigFile(file);
    facade().sdkInitialize(DaduDIDOptions(), delegate);
    ASSERT_EQ(delegate->callNames(), std::vector<std::string>{"onInitNotifierSuccess"});
  }
  // The delegate's next call (name and result text) after `call`; {"", ""} when none comes.
  RecordingDelegate::Call answerOf(const std::function<void()>& call) {
    const auto before = delegate->calls().size();
    call();
    if (!waitForCalls(*delegate, before + 1)) return {"", ""};
    return delegate->calls().back();
  }
  static json userInfo() { return json::parse(facade().getUserInfo().value_or("null")); }

  HttpTestServer server;
  std::string reply = "{}";
};

TEST_F(GlobalInput, DeepArgumentsOfTheGameGetTheAnswerOfAnUnreadableArgument) {
  using Call = std::function<void(const std::string&)>;
  const struct {
    const char* name;
    Call call;
    std::string members;  // what makes the argument valid but for its depth
  } cases[] = {
      {"pay", [](const std::string& a) { facade().pay(a); },
       R"("productId":"gem.1","price":"6","gameTradeNo":"g-1")"},
      {"login", [](const std::string& a) { facade().accountLogin(a, nullptr); },
       R"("accountType":"1")"},
      {"bind", [](const std::string& a) { facade().accountBind(a); }, R"("accountType":5)"},
      {"delete", [](const std::string& a) { facade().accountDelete(a); }, ""},
      {"share", [](const std::string& a) { facade().socialShare(a); }, R"("platform":"line")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto unreadable = answerOf([&] { c.call("not json"); });
    ASSERT_NE(unreadable.name, "");
    for (const auto& deep : {objectWithDeepMember(c.members),
                             objectWithDeepMember(c.members, nestedObjects(kLevels))}) {
      const auto answer = answerOf([&] { c.call(deep); });
      EXPECT_EQ(answer.name, unreadable.name);
      EXPECT_EQ(answer.argument, unreadable.argument);
    }
  }
}

TEST_F(GlobalInput, ADeepAccountReplyIsAnUnreadableReply) {
  reply = "not json";
  const auto unreadable = answerOf([] { facade().accountLogin(R"({"accountType":"1"})", nullptr); });
  ASSERT_EQ(unreadable.name, "onAccountLoginFailureWithResult");
  reply = objectWithDeepMember(R"("code":0,"reason":"")");
  const auto deep = answerOf([] { facade().accountLogin(R"({"accountType":"1"})", nullptr); });
  EXPECT_EQ(deep.name, unreadable.name);
  EXPECT_EQ(deep.argument, unreadable.argument);
  EXPECT_EQ(userInfo()["uid"], 0);
}

TEST_F(GlobalInput, AccountIdsBeyond32BitsAreKeptWhole) {
  const std::int64_t values[] = {std::int64_t{1} << 31, std::int64_t{1} << 40, INT64_MAX};
  for (const std::int64_t value : values) {
    SCOPED_TRACE(value);
    reply = json{{"code", 0},
                 {"reason", ""},
                 {"result",
                  {{"access_token", {{"id", "gat-1"}, {"newUser", false}}},
                   {"userinfo",
                    {{"uid", value}, {"cpUid", value}, {"relateType", value - 1}}}}}}
                .dump();
    ASSERT_EQ(answerOf([] { facade().accountLogin(R"({"accountType":"1"})", nullptr); }).name,
              "onAccountLoginSuccess");
    const auto info = userInfo();
    EXPECT_EQ(info["uid"], value);
    EXPECT_EQ(info["cpUid"], value);
    EXPECT_EQ(info["relateType"], value - 1);
  }
}

TEST(DeepConfigurationFile, ADeepConfigurationFileIsUnreadable) {
  TestApp app(globalInfo());
  auto file = globalConfigFile();
  app.writeBundleFile("dadudid_config.json", file.dump());
  ASSERT_TRUE(Util::getConfigFileDict());
  std::string text = file.dump();
  text.insert(text.size() - 1, ",\"deep\":" + nested(kLevels));
  app.writeBundleFile("dadudid_config.json", text);
  EXPECT_FALSE(Util::getConfigFileDict());
}

// `levels` nested arrays, built and freed without recursion (copies of it would recurse).
json nestedValue(std::size_t levels) {
  json value = json::array();
  for (std::size_t i = 1; i < levels; ++i) {
    json outer = json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

TEST(DeepResultTexts, TheWriterRefusesValuesNestedBeyondItsBoundInsteadOfRecursingOn) {
  EXPECT_EQ(Util::jsonData(nestedValue(kLevels)), std::nullopt);
  // Values as deep as a readable text still make their result.
  const json readable = nestedValue(VeskPlatform::JSONText::kMaxDepth);
  const auto result = Util::paySuccessOrFailJson(1, "m", std::nullopt, std::nullopt, "o", "g",
                                                 json{{"deep", readable}});
  EXPECT_EQ(json::parse(result)["product"]["deep"], readable);
}

class ChinaDeepInput : public ChinaTest {};

TEST_F(ChinaDeepInput, ADeepOrderIsUnreadableAndADeepStoredHistoryIsNoHistory) {
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  const auto before = delegate->calls().size();
  DaduDID::shared().pay("not json");
  DaduDID::shared().pay(objectWithDeepMember(R"("productId":"gem.1","price":"6")"));
  ASSERT_TRUE(runUntil([&] { return delegate->calls().size() >= before + 2; }));
  const auto calls = delegate->calls();
  EXPECT_EQ(calls[before + 1], calls[before]);

  ASSERT_FALSE(Util::keychain().set(
      "save_user_infos",
      "[" + objectWithDeepMember(R"("passport":"p1","token":"t1")") + "]"));
  CHAccountService::shared().loadHistoryUsers();
  EXPECT_TRUE(CHAccountService::shared().historyUserArr().empty());
}

}  // namespace
