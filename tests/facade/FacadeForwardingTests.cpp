// The facade's forwarding in the Global flavour, and the analytics steps and events that belong
// to the game's calls: login and pay start, delivery, analytics logout, role and volume reports.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeskAPI/CreateRoleEvent.h"
#include "VeskAPI/EnterGameEvent.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/ItemConsumeEvent.h"
#include "facade/FacadeTestSupport.h"
#include "payment/FakeStoreDriver.h"

using namespace VeskAPI;
using namespace VeskTesting;
using nlohmann::json;
using Strings = std::vector<std::string>;

namespace {

const Strings kOrderKeys = {"product_id", "money_type",    "money",
                            "currency",   "game_order_id", "sdk_order_id"};

// The order and product members of an analytics step.
json orderPart(const json& properties) {
  json part = json::object();
  for (const auto& key : kOrderKeys) {
    if (properties.contains(key)) part[key] = properties[key];
  }
  return part;
}

const char* const kRole =
    R"({"roleId":"r1","roleName":"Hero","roleLevel":"12","roleVipLevel":"3","serverId":"s1",)"
    R"("serverName":"North"})";

}  // namespace

TEST_F(GlobalFacadeTest, LoginStartIsTrackedAfterTheImplementationsAnswer) {
  startGlobal();
  // An account type without a sign-in is answered at once, before the login start.
  facade().accountLogin(R"({"accountType":"2"})", nullptr);

  EXPECT_EQ(timelineAfterStart(),
            (Strings{"step login_fail", "onAccountLoginFailureWithResult", "step login_start"}));
  EXPECT_EQ(trackedEvents().back()["sdk_login_event_id"], 1011);
  EXPECT_FALSE(trackedEvents().back().contains("sdk_login_fail_code"));
}

// The pay start carries what the order text holds; the text reaches the implementation unchanged.
TEST_F(GlobalFacadeTest, PayStartIsTrackedBeforeForwarding) {
  FakeStoreDriver::install();
  startGlobal();
  struct Case {
    const char* order;
    json startOrderPart;  // order and product members of the pay_start step
    json failureSdk;      // the sdk member of the pay failure
  } cases[] = {
      {"abc", json::object(), {{"code", 200050}, {"msg", "参数解析错误"}}},
      {"[1]", json::object(), {{"code", 200050}, {"msg", "参数解析错误"}}},
      {R"({"productId":"p1","productName":"Gems","paidAmount":6,"currencyName":"USD",)"
       R"("gameTradeNo":"g1"})",
       {{"product_id", "p1"},
        {"money_type", "Gems"},
        {"money", 6.0},
        {"currency", "USD"},
        {"game_order_id", "g1"}},
       {{"code", 400}, {"msg", "网络错误"}}},  // the order server cannot be reached
  };
  for (const auto& c : cases) {
    const auto stepsBefore = trackedEvents().size();
    const auto callsBefore = delegate->calls().size();
    facade().pay(c.order);
    ASSERT_TRUE(waitForCalls(*delegate, callsBefore + 1)) << c.order;

    const auto events = trackedEvents();
    ASSERT_EQ(events.size(), stepsBefore + 2) << c.order;
    EXPECT_EQ(stepName(events[stepsBefore]), "pay_start") << c.order;
    EXPECT_EQ(events[stepsBefore]["sdk_pay_event_id"], 2001) << c.order;
    EXPECT_EQ(orderPart(events[stepsBefore]), c.startOrderPart) << c.order;
    EXPECT_EQ(stepName(events[stepsBefore + 1]), "pay_fail_channel") << c.order;
    const auto calls = delegate->calls();
    ASSERT_EQ(calls.size(), callsBefore + 1) << c.order;
    EXPECT_EQ(calls.back().name, "onPayFailureWithResult") << c.order;
    EXPECT_EQ(json::parse(calls.back().argument)["sdk"], c.failureSdk) << c.order;
  }
}

// The delivery step: the order id only from a text "platTradeNo", the product fields from the
// object; a text that is no object is still tracked. Nothing reaches the delegate.
TEST_F(GlobalFacadeTest, DeliveryIsTrackedWithTheTradeNumberOnlyWhenItIsAText) {
  startGlobal();
  struct Case {
    const char* text;
    json orderPart;
  } cases[] = {
      {R"({"platTradeNo":123,"productId":"p1"})", {{"product_id", "p1"}}},
      {R"({"platTradeNo":"T1"})", {{"sdk_order_id", "T1"}}},
      {R"({"platTradeNo":"T1","productId":"p1","paidAmount":6})",
       {{"sdk_order_id", "T1"}, {"product_id", "p1"}, {"money", 6.0}}},
      {"{}", json::object()},
      {"abc", json::object()},
  };
  for (const auto& c : cases) {
    const auto before = trackedEvents().size();
    facade().statisticsGameShippedFinish(c.text);
    const auto events = trackedEvents();
    ASSERT_EQ(events.size(), before + 1) << c.text;
    EXPECT_EQ(stepName(events.back()), "delivery_success") << c.text;
    EXPECT_EQ(events.back()["sdk_pay_event_id"], 2032) << c.text;
    EXPECT_EQ(orderPart(events.back()), c.orderPart) << c.text;
    EXPECT_FALSE(events.back().contains("sdk_pay_fail_code")) << c.text;
  }
  EXPECT_EQ(delegate->callNames(), Strings{"onInitNotifierSuccess"});
}

TEST_F(GlobalFacadeTest, LogoutForwardsThenLogsAnalyticsOut) {
  startGlobal();
  ThinkingDataManager::sdkInstance()->login("player");
  ThinkingDataManager::gameInstance()->login("player");
  facade().onEnterGame(kRole);
  ASSERT_NE(ThinkingDataManager::currentRole(), nullptr);

  std::optional<std::string> accountWhenAnswered;
  delegate->onCall = [&accountWhenAnswered](const std::string&) {
    accountWhenAnswered = ThinkingDataManager::sdkInstance()->accountId();
  };
  facade().accountLogout();
  ASSERT_TRUE(waitForCalls(*delegate, 2));

  EXPECT_EQ(delegate->callNames().back(), "onAccountLogoutFailureWithResult");
  EXPECT_EQ(failurePart(delegate->calls().back().argument), failure(400, "网络错误"));
  // The flavour's logout sends its request and returns; its answer arrives after the analytics
  // logout.
  EXPECT_EQ(accountWhenAnswered, std::nullopt);
  EXPECT_EQ(ThinkingDataManager::sdkInstance()->accountId(), std::nullopt);
  EXPECT_EQ(ThinkingDataManager::gameInstance()->accountId(), std::nullopt);
  EXPECT_EQ(ThinkingDataManager::currentRole(), nullptr);
}

TEST_F(GlobalFacadeTest, EnteringTheGameTracksTheRoleAndPostsItsEvent) {
  startGlobal();
  std::vector<std::shared_ptr<RoleInfo>> entered;
  EventDispatcher::shared().registerHandler<EnterGameEvent>(
      [&entered](const std::shared_ptr<EnterGameEvent>& event) {
        // The step is tracked before the event is posted.
        EXPECT_EQ(trackedSteps().back(), "role_login_success");
        entered.push_back(event->roleInfo);
      });
  facade().onEnterGame(kRole);

  ASSERT_EQ(entered.size(), 1u);
  ASSERT_NE(entered[0], nullptr);
  EXPECT_EQ(entered[0]->roleId, "r1");
  EXPECT_EQ(entered[0]->serverName, "North");
  EXPECT_EQ(ThinkingDataManager::currentRole(), entered[0]);
  const auto last = trackedEvents().back();
  EXPECT_EQ(last["sdk_login_event_id"], 1062);
  EXPECT_EQ(last["role_id"], "r1");  // the role is already in the dynamic super properties
  EXPECT_EQ(delegate->callNames(), Strings{"onInitNotifierSuccess"});
}

TEST_F(GlobalFacadeTest, CreatingARolePostsItsEventAndTracksNothing) {
  startGlobal();
  std::vector<std::shared_ptr<RoleInfo>> created;
  EventDispatcher::shared().registerHandler<CreateRoleEvent>(
      [&created](const std::shared_ptr<CreateRoleEvent>& event) {
        created.push_back(event->roleInfo);
      });
  const auto stepsBefore = trackedSteps();
  facade().onCreateRole(kRole);

  ASSERT_EQ(created.size(), 1u);
  ASSERT_NE(created[0], nullptr);
  EXPECT_EQ(created[0]->roleName, "Hero");
  EXPECT_EQ(ThinkingDataManager::currentRole(), created[0]);
  EXPECT_EQ(trackedSteps(), stepsBefore);
}

// Only an object's "data" object's text "volumeData" is the amount; texts that are no object post
// nothing. Role reports that are no object post and track nothing either.
TEST_F(GlobalFacadeTest, VolumeReportsPostTheAmountAndUnreadableReportsNothing) {
  startGlobal();
  std::vector<std::string> amounts;
  int roleEvents = 0;
  EventDispatcher::shared().registerHandler<ItemConsumeEvent>(
      [&amounts](const std::shared_ptr<ItemConsumeEvent>& event) {
        amounts.push_back(event->amount);
      });
  EventDispatcher::shared().registerHandler<EnterGameEvent>(
      [&roleEvents](const std::shared_ptr<EnterGameEvent>&) { ++roleEvents; });
  EventDispatcher::shared().registerHandler<CreateRoleEvent>(
      [&roleEvents](const std::shared_ptr<CreateRoleEvent>&) { ++roleEvents; });
  const auto stepsBefore = trackedSteps();

  for (const char* text :
       {R"({"data":{"volumeData":"6.00","currency":"CNY"}})", R"({"volumeData":"6.00"})",
        R"({"data":{"volumeData":6}})", R"({"data":"6.00"})", "abc", "[1]", "\"6.00\""}) {
    facade().statisticsPaidReportWithVolume(text);
  }
  for (const char* text : {"abc", "[1]", "null", ""}) {
    facade().onEnterGame(text);
    facade().onCreateRole(text);
  }

  EXPECT_EQ(amounts, (Strings{"6.00", "", "", ""}));
  EXPECT_EQ(roleEvents, 0);
  EXPECT_EQ(trackedSteps(), stepsBefore);
  EXPECT_EQ(ThinkingDataManager::currentRole(), nullptr);
  EXPECT_EQ(delegate->callNames(), Strings{"onInitNotifierSuccess"});
}
