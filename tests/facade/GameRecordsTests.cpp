// The records a game hands over: the role, the start-up options and the platform kinds.
#include <gtest/gtest.h>

#include "VeskAPI/DaduDIDOptions.h"
#include "VeskAPI/DaduDIDPlatformType.h"
#include "VeskAPI/RoleInfo.h"

using namespace VeskAPI;

// Each field but uid, serverId and ext is given in a shape that is not taken: a number, a key
// differing only in case, null, an array and an object. Those fields stay empty and nothing is
// thrown, and the unknown "other" is passed over.
TEST(RoleInfoTest, OnlyJsonStringsWithTheExactFieldNameAreTaken) {
  const auto role = RoleInfo(nlohmann::json::parse(R"({
    "uid": "42", "roleLevel": 10, "roleid": "lower-case key", "roleName": null,
    "serverId": "s1", "ext": "{\"a\":1}", "balance": ["9"], "gender": {"x": "y"}, "other": "z"})"));
  EXPECT_EQ(role.uid, "42");
  EXPECT_EQ(role.roleLevel, "");
  EXPECT_EQ(role.roleId, "");
  EXPECT_EQ(role.roleName, "");
  EXPECT_EQ(role.serverId, "s1");
  // The outer parse undoes the escaped quotes; the inner document stays plain text and is not
  // parsed.
  EXPECT_EQ(role.ext, "{\"a\":1}");
  EXPECT_EQ(role.balance, "");
  EXPECT_EQ(role.gender, "");

  const auto all = RoleInfo(nlohmann::json::parse(R"({
    "uid":"a","roleId":"b","roleLevel":"c","roleName":"d","roleType":"e","roleVipLevel":"f",
    "roleFigure":"g","roleCreateTime":"h","serverId":"i","serverName":"j","zoneId":"k",
    "zoneName":"l","accountAgeInGame":"m","ageInGame":"n","balance":"o","gender":"p",
    "partyName":"q","ext":"r"})"));
  // Eighteen fields get one letter each, so the joined text reads a to r only if each key lands in
  // its own member. Two swapped keys would show as two swapped letters.
  const std::string joined = all.uid + all.roleId + all.roleLevel + all.roleName + all.roleType +
                             all.roleVipLevel + all.roleFigure + all.roleCreateTime + all.serverId +
                             all.serverName + all.zoneId + all.zoneName + all.accountAgeInGame +
                             all.ageInGame + all.balance + all.gender + all.partyName + all.ext;
  EXPECT_EQ(joined, "abcdefghijklmnopqr");
}

TEST(DaduDIDOptionsTest, Defaults) {
  const DaduDIDOptions options;
  EXPECT_TRUE(options.toastEnabled);
  EXPECT_EQ(options.toastDurationSeconds, 2);
  EXPECT_FALSE(options.logCollectEnabled);
  EXPECT_FALSE(options.logFileEnabled);
  EXPECT_FALSE(options.storeKit2Enabled);
}

TEST(DaduDIDPlatformTypeTest, OnlyTheNineRawValuesAreKinds) {
  for (const std::int64_t raw : {1, 2, 3, 5, 6, 7, 23, 54, -1}) {
    const auto kind = daduDIDPlatformTypeFromRaw(raw);
    ASSERT_TRUE(kind.has_value()) << raw;
    EXPECT_EQ(static_cast<std::int64_t>(*kind), raw);
  }
  // Refused values sit beside accepted ones, such as 4 between 3 and 5, so a range check instead
  // of an exact match would fail here.
  for (const std::int64_t raw : {0, 4, 8, 22, 24, 53, 55, -2}) {
    EXPECT_FALSE(daduDIDPlatformTypeFromRaw(raw).has_value()) << raw;
  }
  EXPECT_TRUE(daduDIDShareTypeFromRaw(0).has_value());
  EXPECT_TRUE(daduDIDShareTypeFromRaw(1).has_value());
  EXPECT_FALSE(daduDIDShareTypeFromRaw(2).has_value());
}
