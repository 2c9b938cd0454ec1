// The account records the facade and the events rely on: the China user record with its stored
// items, the China account service's start-up load, and the Global account record.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/CHAccountService.h"
#include "Global/GBAccount.h"
#include "VeskAPI/CHUserModel.h"
#include "VeskAPI/UtilKeychain.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestApp.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::UserDefaults;

namespace {

// Adds three helpers that go round the records' own interface: two touch the keychain items
// directly, and the third flattens the history list so that one comparison covers its order,
// tokens and dropped duplicates.
class AccountRecordsTest : public VeskTesting::AppTest {
 protected:
  // An absent item comes back as nullopt, not as "", which is how the clear() test tells a removed
  // token from an emptied one.
  static std::optional<std::string> keychainItem(const std::string& key) {
    return Util::keychain().getString(key).value;
  }
  // A failed ASSERT returns only from this helper. The calling test is marked as failed but runs
  // on.
  static void storeHistory(const std::string& text) {
    ASSERT_FALSE(Util::keychain().set("save_user_infos", text).has_value());
  }
  // Each entry becomes "passport/token" in list order, so an entry without a token reads "b/" and
  // one without a passport reads "/t-nameless".
  static std::vector<std::string> historyPassports() {
    std::vector<std::string> out;
    for (const auto& user : CHAccountService::shared().historyUserArr()) {
      out.push_back(user->passportID() + "/" + user->token());
    }
    return out;
  }
};

TEST_F(AccountRecordsTest, AFreshUserRecordHoldsTheEmptyValues) {
  const CHUserModel user;
  // The braces form an initializer_list, which compiles only while all these getters return the
  // same type.
  for (const auto& text :
       {user.token(), user.passportID(), user.bindMobile(), user.uid(), user.cpUid(),
        user.verifySign(), user.qjUid(), user.certification(), user.oneClickLoginPhoneNum()}) {
    EXPECT_EQ(text, "");
  }
  // These three are optionals: not yet known is a state of its own, distinct from a known false.
  EXPECT_FALSE(user.forceBindPhone().has_value());
  EXPECT_FALSE(user.hasBindedPhone().has_value());
  EXPECT_FALSE(user.needVerifyIdCard().has_value());
  EXPECT_EQ(user.verifyTimestamp(), 0);
  EXPECT_FALSE(user.isLogin());
  EXPECT_FALSE(user.isOneClickLogin());
  EXPECT_FALSE(user.isRegist());
  // The login type is not zero when fresh. It starts at 1, the same value load() falls back to
  // when nothing usable is stored.
  EXPECT_EQ(user.loginType(), 1);
  EXPECT_EQ(user.accountType(), "Phone");
}

TEST_F(AccountRecordsTest, SaveKeepsTheTokenInTheKeychainAndClearRemovesTokenAndPassport) {
  CHUserModel user;
  user.setToken("tok-1");
  user.setPassportID("13800138000");
  user.setLoginType(2);
  user.setIsLogin(true);
  user.setCpUid("cp-1");
  user.setIsOneClickLogin(true);
  user.save();

  EXPECT_EQ(keychainItem("token"), "tok-1");
  // The token must stay out of the user defaults: save() puts it in the keychain only, while the
  // passport and the login type go to the defaults.
  EXPECT_FALSE(UserDefaults::standard().object("token").has_value());
  EXPECT_EQ(UserDefaults::standard().string("passport"), "13800138000");
  // Comparing with json(2) also fixes the stored kind: the text "2" would fail here, and load()
  // would not accept it either.
  EXPECT_EQ(UserDefaults::standard().object("login_type"), json(2));

  user.clear();
  EXPECT_FALSE(user.isLogin());
  EXPECT_EQ(user.token(), "");
  EXPECT_EQ(user.passportID(), "");
  // The session fields, the flags and the login type stay in memory; the login type stays stored.
  EXPECT_EQ(user.cpUid(), "cp-1");
  EXPECT_TRUE(user.isOneClickLogin());
  EXPECT_EQ(user.loginType(), 2);
  EXPECT_FALSE(keychainItem("token").has_value());
  EXPECT_FALSE(UserDefaults::standard().object("passport").has_value());

  // The next launch finds no login, and the kept login type.
  CHUserModel relaunched;
  // A value set beforehand shows that load() overwrites the token with "" when the keychain has
  // none, and does not merely skip the field.
  relaunched.setToken("stale");
  relaunched.load();
  EXPECT_EQ(relaunched.token(), "");
  EXPECT_EQ(relaunched.passportID(), "");
  EXPECT_EQ(relaunched.loginType(), 2);
}

TEST_F(AccountRecordsTest, StoredValuesOfTheWrongKindLoadAsDefaults) {
  // Stored as a number, not as text. load() does not convert it to "13800138000" but treats it as
  // missing.
  UserDefaults::standard().set("passport", 13800138000);
  // Near misses for an integer login type: a digit as text, a fraction, a boolean, and 4294967296,
  // which is 2^32 and would become 0 if cut to 32 bits. Each must give the default 1.
  for (const json& loginType : {json("2"), json(2.5), json(true), json(4294967296)}) {
    UserDefaults::standard().set("login_type", loginType);
    CHUserModel user;
    // Both fields start away from their defaults, so the "" and 1 expected below can only come
    // from load() resetting them.
    user.setPassportID("kept?");
    user.setLoginType(7);
    user.load();
    EXPECT_EQ(user.passportID(), "") << loginType;
    EXPECT_EQ(user.loginType(), 1) << loginType;
  }
}

TEST_F(AccountRecordsTest, TheServiceStartsEmptyAndLoadsTheCurrentRecordAndHistoryOnlyWhenAsked) {
  CHUserModel stored;
  stored.setToken("tok-9");
  stored.setPassportID("user9");
  stored.setLoginType(2);
  stored.save();
  // Five elements leave three entries. The second "a" is dropped as a duplicate; the nameless one
  // is kept under passport ""; the last one's passport 7 is not text, so it also reads as "" and
  // is dropped as a duplicate of the nameless one.
  storeHistory(R"([{"passport":"a","token":"ta"},{"passport":"b"},{"passport":"a","token":"dup"},)"
               R"({"token":"t-nameless","extra":1},{"passport":7,"token":"tc"}])");

  auto& service = CHAccountService::shared();
  // Held across the load, so that the later comparison shows loadHistoryUsers() fills this same
  // object. Code that kept the pointer from before the load sees the loaded values.
  const auto user = service.currentUser();
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->token(), "");  // making the service loads nothing
  EXPECT_TRUE(service.historyUserArr().empty());
  EXPECT_FALSE(service.isOneClickResetPassword());

  service.loadHistoryUsers();
  EXPECT_EQ(service.currentUser(), user);  // filled in place
  EXPECT_EQ(user->token(), "tok-9");
  EXPECT_EQ(user->passportID(), "user9");
  EXPECT_EQ(user->loginType(), 2);
  // A loaded token does not by itself mark the user as logged in.
  EXPECT_FALSE(user->isLogin());
  // Of duplicate passports the first stays; a missing or non-text member gives "" (and "" is a
  // passport like any other).
  EXPECT_EQ(historyPassports(), (std::vector<std::string>{"a/ta", "b/", "/t-nameless"}));
}

TEST_F(AccountRecordsTest, NothingOrAnUnreadableHistoryLoadsNoEntries) {
  // The texts are, in turn, nothing, invalid JSON, an object in place of the list, a list with a
  // number in it, and a JSON string that merely spells a list. In the fourth, the stray 3 also
  // costs the good entry before it.
  for (const char* stored :
       {"", "not json", R"({"passport":"a"})", R"([{"passport":"a"}, 3])", R"("[]")"}) {
    SCOPED_TRACE(stored);
    // The empty text stands for no item, so the first round runs with nothing written to the
    // keychain.
    if (*stored) storeHistory(stored);
    CHAccountService::shared().loadHistoryUsers();
    EXPECT_TRUE(CHAccountService::shared().historyUserArr().empty());
  }
  // Nothing stored at all: the current record takes the defaults.
  EXPECT_EQ(CHAccountService::shared().currentUser()->token(), "");
  EXPECT_EQ(CHAccountService::shared().currentUser()->loginType(), 1);
}

// A stored list longer than the five the SDK keeps (an earlier version let it grow): the first
// five accounts load as they are stored, tokens and order intact, and the rest is not read, so
// that damage there spoils nothing; the stored item stays as it is until the next save.
TEST_F(AccountRecordsTest, AStoredHistoryLoadsTheFiveAccountsKeptAndReadsNoFurther) {
  json longList = json::array();
  for (int i = 0; i < 10000; ++i)
    longList.push_back({{"passport", "p" + std::to_string(i)}, {"token", "t" + std::to_string(i)}});
  // Left without its closing bracket, so that each case below can add its own ending after the
  // fifth account.
  const std::string fiveFirst =
      R"([{"passport":"a","token":"ta"},{"passport":"b","token":"tb"},)"
      R"({"passport":"c","token":"tc"},{"passport":"d","token":"td"},{"passport":"e","token":"te"})";
  const std::vector<std::string> five = {"a/ta", "b/tb", "c/tc", "d/td", "e/te"};
  // The limit counts accounts kept, not elements read. With duplicates the elements run a, b, a,
  // c, b, d, e, so the fifth account is only the seventh element and reading must go that far. A
  // stray 3 before the fifth account empties the whole list, while the same 3 after it changes
  // nothing.
  const struct {
    const char* what;
    std::string stored;
    std::vector<std::string> loaded;
  } cases[] = {
      {"ten thousand accounts", longList.dump(), {"p0/t0", "p1/t1", "p2/t2", "p3/t3", "p4/t4"}},
      {"duplicates among the first",
       R"([{"passport":"a","token":"ta"},{"passport":"b","token":"tb"},)"
       R"({"passport":"a","token":"dup"},{"passport":"c","token":"tc"},{"passport":"b"},)"
       R"({"passport":"d","token":"td"},{"passport":"e","token":"te"},)"
       R"({"passport":"f","token":"tf"}])",
       five},
      {"a stray element after them", fiveFirst + R"(,3,{"passport":"f"}])", five},
      {"cut off after them", fiveFirst + R"(,{"passport":"f","tok)", five},
      {"nested too deep after them", fiveFirst + "," + std::string(300, '[') + "]", five},
      {"fewer, then the end", R"([{"passport":"a","token":"ta"}])", {"a/ta"}},
      {"a stray element among them",
       R"([{"passport":"a","token":"ta"},3,)" + fiveFirst.substr(1) + "]",
       {}},
  };
  auto& service = CHAccountService::shared();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    while (service.historyUserCount() > 0) service.removeHistoryUser(0);
    // Stored after the list is emptied, so that the item holds exactly this text whatever the
    // removals wrote.
    storeHistory(c.stored);
    service.loadHistoryUsers();
    EXPECT_EQ(historyPassports(), c.loaded);
    EXPECT_EQ(keychainItem("save_user_infos"), c.stored) << "stored as it was";
  }
  // The next save writes what the list keeps.
  auto next = std::make_shared<CHUserModel>();
  // The last case loads nothing, so the list is empty here and "z" becomes its only entry. Were a
  // case that loads accounts moved to the end, the expected list below would have to change with
  // it.
  next->setPassportID("z");
  next->setToken("tz");
  // Adding an entry writes the list by itself; no separate save is called before the keychain is
  // read.
  service.addHistoryUser(next);
  EXPECT_EQ(json::parse(*keychainItem("save_user_infos")),
            json::parse(R"([{"passport":"z","token":"tz"}])"));
}

TEST_F(AccountRecordsTest, TheUserRecordIsReadSafelyWhileTheMainThreadWritesIt) {
  auto user = CHAccountService::shared().currentUser();
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    // The readers capture this test's locals by reference, so they must be joined before it
    // returns. An ASSERT between here and the joins could return early and destroy running
    // threads, which ends the process.
    readers.emplace_back([&] {
      while (!done) {
        const auto token = user->token();
        // Only three values are legal: "" before the first write, or one of the two tokens written
        // below. Their lengths differ, 64 and 3, so a mix of old and new contents or size matches
        // none of them.
        if (token != "" && token != std::string(64, 'a') && token != std::string(3, 'b')) ++torn;
        (void)user->cpUid();
        (void)user->isLogin();
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    user->setToken(i % 2 ? std::string(64, 'a') : std::string(3, 'b'));
    user->setIsLogin(i % 2);
    user->setCpUid(std::to_string(i));
  }
  // Must come before the joins, since the readers loop until they see it.
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(AccountRecordsTest, TheGlobalRecordStartsSignedOutAndClearKeepsTheLoginType) {
  auto& account = GBAccount::shared();
  EXPECT_EQ(&account, &GBAccount::shared());
  // Shared by the checks before and after clear(). The login type is left out because clear()
  // keeps it. A signed-out account counts as a new user, so newUser() is true here.
  const auto expectSignedOut = [&account] {
    EXPECT_EQ(account.userID(), 0);
    EXPECT_EQ(account.cpUid(), 0);
    EXPECT_EQ(account.token(), "");
    EXPECT_TRUE(account.newUser());
    EXPECT_EQ(account.relateType(), 0);
  };
  expectSignedOut();
  EXPECT_EQ(account.loginType(), 0);

  // This is 2^53 + 1, the first whole number a double cannot hold. Passing through one would turn
  // it into 9007199254740992 and fail the check below.
  account.setUserID(9007199254740993);
  account.setCpUid(42);
  account.setToken("gb-token");
  account.setNewUser(false);
  account.setRelateType(3);
  account.setLoginType(7);
  EXPECT_EQ(account.userID(), 9007199254740993);

  account.clear();
  expectSignedOut();
  EXPECT_EQ(account.loginType(), 7);
}

}  // namespace
