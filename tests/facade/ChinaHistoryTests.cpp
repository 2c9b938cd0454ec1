// The China history accounts and the stored user state: at most five accounts, newest first;
// Apple sign-ins never kept; the list and the current login restored by a new process on the same
// app; clear-text copies of earlier installs moved from user defaults into the keychain store.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/CHAccountService.h"
#include "VeskAPI/PassportResponse.h"
#include "VeskAPI/UtilKeychain.h"
#include "facade/ChinaTestSupport.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/KeychainTesting.h"
#include "platform/foundation/UserDefaults.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskTesting::ChinaTest;

namespace {

using Strings = std::vector<std::string>;

// Set for the second process of the restart test: the app root of the first one.
const char* const kRestartRootVariable = "VESK_TEST_CHINA_RESTART_ROOT";

PassportResponse loginReply(const std::string& passportId, const std::string& token) {
  PassportResponse reply;
  reply.code = 1;
  reply.passportId = passportId;
  reply.token = token;
  return reply;
}

CHAccountService& accounts() { return CHAccountService::shared(); }

// The history as "passport:token" texts, newest first.
Strings history() {
  Strings out;
  for (const auto& entry : accounts().historyUserArr())
    out.push_back(entry->passportID() + ":" + entry->token());
  return out;
}

// The history as the keychain item holds it, in the same form.
Strings storedHistory() {
  Strings out;
  const auto stored = Util::keychain().getString("save_user_infos");
  if (!stored.ok() || !stored.value) return {"<no item>"};
  for (const auto& entry : json::parse(*stored.value))
    out.push_back(entry.value("passport", "") + ":" + entry.value("token", ""));
  return out;
}

class ChinaHistory : public ChinaTest {};

TEST_F(ChinaHistory, KeepsFiveAccountsNewestFirstAndNeverAnAppleSignIn) {
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  for (int i = 1; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    accounts().loginSuccess(loginReply("p" + n, "t" + n), 1);
  }
  const Strings five = {"p6:t6", "p5:t5", "p4:t4", "p3:t3", "p2:t2"};
  EXPECT_EQ(history(), five);  // the oldest went
  EXPECT_EQ(storedHistory(), five);

  // Signing in again with the third one moves it to the front with its new token.
  accounts().loginSuccess(loginReply("p4", "t4-new"), 1);
  const Strings moved = {"p4:t4-new", "p6:t6", "p5:t5", "p3:t3", "p2:t2"};
  EXPECT_EQ(history(), moved);
  EXPECT_EQ(storedHistory(), moved);

  // An Apple sign-in becomes the current login but not a history entry.
  accounts().loginSuccess(loginReply("apple-1", "ta"), 2);
  EXPECT_EQ(history(), moved);
  EXPECT_EQ(storedHistory(), moved);
  EXPECT_EQ(accounts().currentUser()->passportID(), "apple-1");
  EXPECT_EQ(accounts().currentUser()->loginType(), 1);

  // A row deleted from an account list.
  accounts().removeHistoryUser(1);
  const Strings removed = {"p4:t4-new", "p5:t5", "p3:t3", "p2:t2"};
  EXPECT_EQ(history(), removed);
  EXPECT_EQ(storedHistory(), removed);
  // The tokens live in the keychain store only.
  EXPECT_FALSE(VeskPlatform::UserDefaults::standard().object("save_user_infos"));
  EXPECT_FALSE(VeskPlatform::UserDefaults::standard().object("token"));
}

// The first process signs in six times; a second process of this test program, started on the
// same app root, runs ChildProcessRestoresTheHistory below and checks what its start-up loaded.
TEST_F(ChinaHistory, IsRestoredByTheNextStartInANewProcess) {
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  for (int i = 1; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    accounts().loginSuccess(loginReply("p" + n, "t" + n), 1);
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  ASSERT_EQ(setenv(kRestartRootVariable, app->rootPath().c_str(), 1), 0);
  const std::string command =
      "'" + self + "' --gtest_filter=ChinaHistory.ChildProcessRestoresTheHistory";
  const int status = std::system(command.c_str());
  unsetenv(kRestartRootVariable);
  EXPECT_EQ(status, 0) << "the second process did not load the history";
}

TEST_F(ChinaHistory, ChildProcessRestoresTheHistory) {
  const char* root = std::getenv(kRestartRootVariable);
  if (!root) GTEST_SKIP() << "runs as the second process of IsRestoredByTheNextStartInANewProcess";
  VeskPlatform::AppContainer::setRoot(root);
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  EXPECT_EQ(history(), (Strings{"p6:t6", "p5:t5", "p4:t4", "p3:t3", "p2:t2"}));
  const auto& user = accounts().currentUser();
  EXPECT_EQ(user->passportID(), "p6");
  EXPECT_EQ(user->token(), "t6");
  EXPECT_FALSE(user->isLogin());  // a saved login, not yet confirmed by Passport
}

// User state that an earlier install left in clear text in user defaults.
struct LegacyCase {
  const char* name;
  bool keychainAvailable;
  bool keychainHoldsItems;
  std::string token;      // what the record loads
  Strings history;        // what the history loads
  bool legacyStillThere;  // whether user defaults still hold the old values afterwards
};

void PrintTo(const LegacyCase& test, std::ostream* out) { *out << test.name; }

class ChinaLegacyUserState : public VeskTesting::AppTest,
                             public ::testing::WithParamInterface<LegacyCase> {
 protected:
  void TearDown() override { VeskPlatform::KeychainTesting::setAvailable(true); }
};

TEST_P(ChinaLegacyUserState, MovesIntoTheKeychainOnlyWhenItCanBeWritten) {
  const LegacyCase& test = GetParam();
  auto& defaults = VeskPlatform::UserDefaults::standard();
  defaults.set("token", "legacy-token");
  defaults.set("passport", "a");
  defaults.set("save_user_infos", json::array({{{"passport", "a"}, {"token", "legacy-token"}},
                                               {{"passport", "b"}, {"token", "tb"}}}));
  if (test.keychainHoldsItems) {
    ASSERT_FALSE(Util::keychain().set("token", "keychain-token"));
    ASSERT_FALSE(
        Util::keychain().set("save_user_infos", R"([{"passport":"k","token":"keychain-token"}])"));
  }
  VeskPlatform::KeychainTesting::setAvailable(test.keychainAvailable);

  accounts().loadHistoryUsers();

  EXPECT_EQ(accounts().currentUser()->token(), test.token);
  EXPECT_EQ(history(), test.history);
  EXPECT_EQ(defaults.object("token").has_value(), test.legacyStillThere);
  EXPECT_EQ(defaults.object("save_user_infos").has_value(), test.legacyStillThere);
  VeskPlatform::KeychainTesting::setAvailable(true);
  if (!test.keychainHoldsItems && !test.legacyStillThere) {
    // Moved: the keychain store now holds what user defaults held.
    EXPECT_EQ(Util::keychain().getString("token").value,
              std::optional<std::string>("legacy-token"));
    EXPECT_EQ(storedHistory(), (Strings{"a:legacy-token", "b:tb"}));
  }
}

// A list that an earlier install let grow long in user defaults (extra members in its entries,
// the same account more than once): what moves into the keychain is the accounts the history
// keeps, in its order, each passport's newest entry, with nothing else, so the item and the store
// file holding it stay small and no later start reads the rest. A list damaged among those
// accounts is no history to keep: it stays where it is, and nothing loads.
class ChinaLegacyHistory : public VeskTesting::AppTest {};

TEST_F(ChinaLegacyHistory, ALongOldListMovesIntoTheKeychainAsTheFiveAccountsKept) {
  const std::string padding(1000, 'x');
  json longList = json::array({{{"passport", "p0"}, {"token", "t0"}, {"avatar", padding}},
                               {{"passport", "p1"}, {"token", "t1"}},
                               {{"passport", "p0"}, {"token", "older"}},
                               {{"passport", "p2"}, {"token", "t2"}, {"level", 7}},
                               {{"passport", "p1"}, {"token", "older"}}});
  for (int i = 3; longList.size() < 1000; ++i) {
    const std::string n = std::to_string(i);
    longList.push_back({{"passport", "p" + n}, {"token", "t" + n}, {"avatar", padding}});
  }
  json damaged = longList;
  damaged[3] = "p2";
  const Strings five = {"p0:t0", "p1:t1", "p2:t2", "p3:t3", "p4:t4"};
  const struct {
    const char* what;
    json legacy;
    Strings loaded;
    bool moved;
  } cases[] = {{"a thousand entries", longList, five, true},
               {"damaged among the first", damaged, {}, false}};
  auto& defaults = VeskPlatform::UserDefaults::standard();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    while (accounts().historyUserCount() > 0) accounts().removeHistoryUser(0);
    Util::keychain().remove("save_user_infos");
    defaults.set("save_user_infos", c.legacy);

    accounts().loadHistoryUsers();

    EXPECT_EQ(history(), c.loaded);
    EXPECT_EQ(defaults.object("save_user_infos").has_value(), !c.moved);
    if (!c.moved) {
      EXPECT_EQ(storedHistory(), Strings{"<no item>"});
      continue;
    }
    std::error_code ec;
    EXPECT_LT(std::filesystem::file_size(VeskPlatform::Keychain::storePath(), ec), 4096u);
    EXPECT_FALSE(ec) << ec.message();
    const auto item = Util::keychain().getString("save_user_infos").value.value_or("");
    ASSERT_LT(item.size(), 1024u) << "the keychain item is not small";
    EXPECT_EQ(item, R"([{"passport":"p0","token":"t0"},{"passport":"p1","token":"t1"},)"
                    R"({"passport":"p2","token":"t2"},{"passport":"p3","token":"t3"},)"
                    R"({"passport":"p4","token":"t4"}])");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChinaLegacyUserState,
    ::testing::Values(
        LegacyCase{"Moved", true, false, "legacy-token", {"a:legacy-token", "b:tb"}, false},
        LegacyCase{"KeychainFails", false, false, "legacy-token", {"a:legacy-token", "b:tb"}, true},
        LegacyCase{"KeychainWins", true, true, "keychain-token", {"k:keychain-token"}, false}),
    [](const ::testing::TestParamInfo<LegacyCase>& info) { return std::string(info.param.name); });

}  // namespace
