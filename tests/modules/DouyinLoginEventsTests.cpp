// The login outcomes as both Douyin modules hear them, driven end to end through the real shared
// libraries: a returning player's token login or a new player's password login shows the
// auto-login banner, the manual clock runs out its time, and the session check at the emulator
// (accepted or refused) decides which login or registration report reaches the union platform and
// the OSDK data link, with the game-side user id the check gave. After a verified login that id
// goes with the pay and role reports.
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "modules/DouyinTestSupport.h"
#include "platform/foundation/ManualClock.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/ViewFinder.h"

using namespace VeskAPI;
using nlohmann::json;
using ::testing::HasSubstr;
using VeskPlatform::KitCallLog;
using VeskPlatform::MainQueue;
using VeskPlatform::OSDKKit;
using VeskPlatform::UnionPlatformKit;
using VeskPlatform::ViewFinder;
using VeskTesting::chinaOrder;
using Strings = std::vector<std::string>;

namespace {

constexpr const char* kVerifyPath = "/account/sdk/verify-session/";
constexpr const char* kNewPlayer = "13800138020";
constexpr const char* kPassword = "s3cret-Pass";
// In expected report arguments: the game-side user id the session check gave, and the one the
// record held before the login (what a refused check leaves in the record).
constexpr const char* kVerifiedId = "<verified>";
constexpr const char* kEarlierId = "<earlier>";

enum class Road { savedToken, password };

class DouyinLoginEvents : public VeskTesting::DouyinSessionTest {
 protected:
  // Starts the China flavour with the union platform enabled, the login pages without the carrier
  // one-click page, both partner starts answered from another thread and pay reports let through.
  // Then forgets the start-up's kit calls.
  void startBothModules() {
    serveConfiguration({{"douyin_uop_enabled", "true"},
                        {"douyin_uop_app_id", "du-1001"},
                        {"douyin_uop_app_name", "Vesk Game"}},
                       {{"enable_one_click_login", "false"}});
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    std::thread([] {
      EXPECT_EQ(UnionPlatformKit::shared().completeStart(), 1);
      EXPECT_EQ(OSDKKit::shared().completeStart(), 1);
    }).join();
    ASSERT_TRUE(logged("Douyin UOP: start sucess"));
    ASSERT_TRUE(logged("DouyinOS 初始化成功"));
    UnionPlatformKit::postUserAggregationStatus(2);
    KitCallLog::reset();
  }

  // The game's login through the facade, up to the auto-login banner: a saved token logs in at
  // once; without one the player types account and password on the login page's account tab.
  void loginUpToTheBanner(Road road) {
    root = std::make_shared<VeskPlatform::UIViewController>();
    root->loadViewIfNeeded();
    DaduDID::shared().accountLogin("{}", root);
    if (road == Road::password) {
      ASSERT_TRUE(runUntil([&] { return pages(*root) == Strings{"LoginNaviController"}; }));
      ASSERT_NO_FATAL_FAILURE(tap("其他账号登录"));
      ASSERT_NO_FATAL_FAILURE(type("accountField", kNewPlayer));
      ASSERT_NO_FATAL_FAILURE(type("passwordField", kPassword));
      ASSERT_NO_FATAL_FAILURE(tap("agreeBtn"));
      ASSERT_NO_FATAL_FAILURE(tap("loginBtn"));
    }
    ASSERT_TRUE(runUntil([&] {
      const auto shown = pages(*root);
      return !shown.empty() && shown.back() == "AutoLoginController";
    })) << "no banner";
  }
  // Runs the banner's time out on the manual clock and waits for the game to hear the outcome.
  void runOutTheBanner() {
    const std::size_t before = delegate->calls().size();
    auto& queue = MainQueue::shared();
    VeskPlatform::MainQueueTesting::advance(queue, std::chrono::seconds(3));
    queue.drain();
    ASSERT_TRUE(runUntil([&] { return delegate->calls().size() > before; })) << "no outcome";
    queue.drain();
  }
  // The saved-token road to a verified login; gives the game-side user id.
  std::string verifiedLogin() {
    loginUpToTheBanner(Road::savedToken);
    if (!HasFatalFailure()) runOutTheBanner();
    if (HasFatalFailure()) return "";
    EXPECT_EQ(delegate->calls().back(), "loginSuccess");
    return gameSideUserId();
  }

  static std::string gameSideUserId() {
    return json::parse(DaduDID::shared().getUserInfo().value_or("{}")).value("cpUid", "");
  }
  void tap(const std::string& name) {
    auto control = std::dynamic_pointer_cast<VeskPlatform::UIControl>(
        ViewFinder::byName(ViewFinder::shownRoot(*root), name));
    ASSERT_NE(control, nullptr) << "no control " << name;
    ASSERT_TRUE(control->tap()) << name;
    MainQueue::shared().drain();
  }
  void type(const std::string& name, const std::string& text) {
    auto field = std::dynamic_pointer_cast<VeskPlatform::UITextField>(
        ViewFinder::byName(ViewFinder::shownRoot(*root), name));
    ASSERT_NE(field, nullptr) << "no field " << name;
    field->type(text);
    MainQueue::shared().drain();
  }
  // Every call `kit` received since the last reset, as {"call", "args"}.
  static std::vector<json> callsOf(const std::string& kit) {
    std::vector<json> out;
    for (const auto& record : KitCallLog::calls(kit))
      out.push_back({{"call", record["call"]}, {"args", record.value("args", json::object())}});
    return out;
  }

  std::shared_ptr<VeskPlatform::UIViewController> root;
};

// The expected calls with the placeholders of user ids replaced.
std::vector<json> withIds(std::vector<json> calls, const std::string& verified,
                          const std::string& earlier) {
  for (auto& call : calls) {
    for (auto& value : call["args"]) {
      if (value == kVerifiedId) value = verified;
      if (value == kEarlierId) value = earlier;
    }
  }
  return calls;
}

json call(const char* name, json args) { return {{"call", name}, {"args", std::move(args)}}; }
json loginRequest() { return call("trackLoginRequest", {{"accountType", 1}, {"method", "Phone"}}); }
json loginResult(const char* userId, bool success) {
  return call(
      "trackLoginResult",
      {{"accountType", 1}, {"method", "Phone"}, {"userID", userId}, {"isSuccess", success}});
}
json registration(const char* userId, bool success) {
  return call(
      "trackRegister",
      {{"accountType", 1}, {"method", "Phone"}, {"userID", userId}, {"isSuccess", success}});
}
json currentUser(const char* userId) { return call("setCurrentUser", {{"userID", userId}}); }

struct Outcome {
  const char* name;
  Road road;
  bool refused;  // the session check answers code 1007
  std::vector<json> platformCalls;
  std::vector<json> dataLinkCalls;
};

void PrintTo(const Outcome& outcome, std::ostream* out) { *out << outcome.name; }

class DouyinLoginOutcome : public DouyinLoginEvents,
                           public ::testing::WithParamInterface<Outcome> {};

TEST_P(DouyinLoginOutcome, ReachesBothPartnersWithTheUserIdOfTheSessionCheck) {
  const Outcome& outcome = GetParam();
  if (outcome.road == Road::savedToken) {
    ASSERT_NO_FATAL_FAILURE(keepPlayerToken());
  } else {
    // No identity card on file: the Passport reply's certification makes the login a registration.
    VeskEmulator::PassportAccount player;
    player.passportId = player.phone = kNewPlayer;
    player.passwordDigest = VeskEmulator::passwordDigest(kPassword);
    emulator.addAccount(player);
  }
  ASSERT_NO_FATAL_FAILURE(startBothModules());
  const std::string earlier = gameSideUserId();
  const std::string passport = outcome.road == Road::savedToken ? kPlayer : kNewPlayer;
  const std::string verified = "cp" + emulator.account(passport).value().uid;
  if (outcome.refused) {
    VeskEmulator::Fault fault;
    fault.serverCode = "1007";
    emulator.injectFault(kVerifyPath, fault);
  }

  ASSERT_NO_FATAL_FAILURE(loginUpToTheBanner(outcome.road));
  // Only the login start has been reported while the banner shows.
  EXPECT_EQ(callsOf(UnionPlatformKit::kKitName), std::vector<json>{loginRequest()});
  EXPECT_TRUE(callsOf(OSDKKit::kKitName).empty());
  ASSERT_NO_FATAL_FAILURE(runOutTheBanner());

  ASSERT_EQ(emulator.requests(kVerifyPath).size(), 1u);
  EXPECT_THAT(delegate->calls().back(),
              HasSubstr(outcome.refused ? "loginFailure" : "loginSuccess"));
  EXPECT_EQ(callsOf(UnionPlatformKit::kKitName), withIds(outcome.platformCalls, verified, earlier));
  EXPECT_EQ(callsOf(OSDKKit::kKitName), withIds(outcome.dataLinkCalls, verified, earlier));
  if (!outcome.refused) {
    EXPECT_EQ(UnionPlatformKit::shared().currentUserID(), verified);
  }
}

// A registration is no login success for the data link: it hears of logins only.
INSTANTIATE_TEST_SUITE_P(
    Roads, DouyinLoginOutcome,
    ::testing::Values(
        Outcome{"VerifiedLogin",
                Road::savedToken,
                false,
                {loginRequest(), currentUser(kVerifiedId), loginResult(kVerifiedId, true)},
                {call("onAccountLogin", {{"accountID", kVerifiedId}, {"lastLoginTime", 0}})}},
        Outcome{"RefusedLogin",
                Road::savedToken,
                true,
                {loginRequest(), loginResult(kEarlierId, false)},
                {}},
        Outcome{"VerifiedRegistration",
                Road::password,
                false,
                {loginRequest(), registration(kVerifiedId, true), currentUser(kVerifiedId),
                 loginResult(kVerifiedId, true)},
                {}},
        Outcome{"RefusedRegistration",
                Road::password,
                true,
                {loginRequest(), registration(kEarlierId, false)},
                {}}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

TEST_F(DouyinLoginEvents, AfterAVerifiedLoginPayAndRoleReportsCarryTheGameSideUserId) {
  ASSERT_NO_FATAL_FAILURE(keepPlayerToken());
  switchOrderTracking();
  ASSERT_NO_FATAL_FAILURE(startBothModules());
  const std::string userId = verifiedLogin();
  ASSERT_EQ(userId, "cp" + emulator.account(kPlayer).value().uid);
  EXPECT_THAT(logs->containing("DouyinOS login success").back(), HasSubstr(userId));

  KitCallLog::reset();
  ASSERT_NO_FATAL_FAILURE(pay(chinaOrder(6, 6)));
  ASSERT_THAT(delegate->calls().back(), HasSubstr("paySuccess"));
  const auto requests = kitCalls(UnionPlatformKit::kKitName, "trackPayRequest");
  const auto results = kitCalls(UnionPlatformKit::kKitName, "trackPayResult");
  const auto paid = kitCalls(OSDKKit::kKitName, "onPay");
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(paid.size(), 1u);
  EXPECT_EQ(requests[0]["userID"], userId);
  EXPECT_EQ(results[0]["userID"], userId);
  EXPECT_EQ(results[0]["orderID"], paidOrderId());
  EXPECT_EQ(paid[0]["accountID"], userId);
  EXPECT_EQ(paid[0]["gameOrderID"], "G-1");

  DaduDID::shared().onCreateRole(R"({"roleId":"10001","roleName":"Aria","serverId":"s1"})");
  EXPECT_EQ(kitCalls(OSDKKit::kKitName, "onAccountRegister"),
            std::vector<json>{json({{"accountID", userId}})});
}

}  // namespace
