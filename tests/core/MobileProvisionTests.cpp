/*
 * Builds mobile provisioning profiles as JSON, turns them into property list XML between binary
 * bytes, and checks what MobileProvision reads back from them. Each test starts from the one
 * complete profile and changes only what it needs, so a rejected case differs from an accepted one
 * by a single known detail. Decoding is tested on byte strings first, then through a file in the
 * app bundle.
 */
#include <gtest/gtest.h>

#include "VeskAPI/MobileProvision.h"
#include "platform/foundation/PropertyList.h"
#include "support/TestApp.h"

using namespace VeskAPI;

namespace {

const std::string kEnvelopeHead("\x30\x82\x0f\x1e\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02\xa0",
                                16);
// The explicit length keeps the zero bytes: built from the literal alone, the string would end
// after three bytes.
const std::string kEnvelopeTail("\xa0\x82\x0b\x00\x30\x82\x00\xff", 8);

nlohmann::json fullProfile() {
  // The doubled braces around "$date" make an object with one member; single braces would make a
  // two-element array. The dates are seconds since 1970, 31536000 apart, which is 365 days.
  return {{"Name", "Game Ad Hoc"},
          {"AppIDName", "Game"},
          {"Platform", {"iOS", "xrOS"}},
          {"IsXcodeManaged", false},
          {"CreationDate", {{"$date", 1700000000}}},
          {"ExpirationDate", {{"$date", 1731536000}}},
          {"Entitlements",
           {{"keychain-access-groups", {"TEAM.*", "TEAM.shared"}}, {"get-task-allow", true}}}};
}

std::string wrap(const std::string& xml) { return kEnvelopeHead + xml + kEnvelopeTail; }
std::string wrap(const nlohmann::json& plist) {
  return wrap(VeskPlatform::PropertyList::toXml(plist));
}

}  // namespace

TEST(MobileProvision, DecodesTheProfileInsideTheEnvelope) {
  auto p = MobileProvision::decode(wrap(fullProfile()));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->name, "Game Ad Hoc");
  EXPECT_EQ(p->appIDName, "Game");
  EXPECT_EQ(p->platform, (std::vector<std::string>{"iOS", "xrOS"}));
  // The member is optional, and an empty optional does not equal false, so this also proves that
  // the value was read.
  EXPECT_EQ(p->isXcodeManaged, false);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(p->creationDate), 1700000000);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(p->expirationDate), 1731536000);
  EXPECT_EQ(p->entitlements.keychainAccessGroups,
            (std::vector<std::string>{"TEAM.*", "TEAM.shared"}));
  EXPECT_TRUE(p->entitlements.getTaskAllow);
}

TEST(MobileProvision, OptionalMembersFallBack) {
  auto plist = fullProfile();
  plist.erase("IsXcodeManaged");
  // Inside the entitlements a value of the wrong type falls back to an empty list or false,
  // whereas a wrongly typed IsXcodeManaged rejects the whole profile.
  plist["Entitlements"] = {{"keychain-access-groups", "TEAM.*"}, {"get-task-allow", "yes"}};
  auto p = MobileProvision::decode(wrap(plist));
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->isXcodeManaged.has_value());
  EXPECT_TRUE(p->entitlements.keychainAccessGroups.empty());
  EXPECT_FALSE(p->entitlements.getTaskAllow);

  // A file cut off after the property list's last element still reads: "</plist>" is supplied.
  std::string xml = VeskPlatform::PropertyList::toXml(fullProfile());
  xml = xml.substr(0, xml.find("</plist>"));
  EXPECT_TRUE(MobileProvision::decode(kEnvelopeHead + xml).has_value());
}

TEST(MobileProvision, InvalidProfilesGiveNothing) {
  // Both helpers edit a fresh copy, so no case inherits another's change.
  auto without = [](const char* key) {
    auto p = fullProfile();
    p.erase(key);
    return wrap(p);
  };
  auto with = [](const char* key, nlohmann::json value) {
    auto p = fullProfile();
    p[key] = std::move(value);
    return wrap(p);
  };
  std::string xml = VeskPlatform::PropertyList::toXml(fullProfile());
  // Drops the XML declaration so that the property list starts at offset 0, with nothing ahead of
  // it.
  std::string plistOnly = xml.substr(xml.find("<plist"));
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"no plist", kEnvelopeHead + kEnvelopeTail},
      {"nothing before <plist", plistOnly},
      {"truncated inside", kEnvelopeHead + xml.substr(0, xml.size() / 2)},
      {"binary garbage", kEnvelopeHead + "<plist" + std::string("\0\xff\xfe<dict><key>\x80", 14)},
      {"root is an array", wrap(nlohmann::json::array({"Name"}))},
      {"without Name", without("Name")},
      {"without Entitlements", without("Entitlements")},
      {"without CreationDate", without("CreationDate")},
      {"Platform holds a number", with("Platform", {"iOS", 1})},
      {"date written as text", with("ExpirationDate", "2024-11-13")},
      {"IsXcodeManaged not a Boolean", with("IsXcodeManaged", "no")},
  };
  for (const auto& c : cases) EXPECT_FALSE(MobileProvision::decode(c.bytes).has_value()) << c.label;
}

TEST(MobileProvision, ReadsTheMainBundlesProfile) {
  VeskTesting::TestApp app;
  // Must run before the file is written; the later read then shows that an earlier miss is not
  // remembered.
  EXPECT_FALSE(MobileProvision::read().has_value());
  app.writeBundleFile("embedded.mobileprovision", wrap(fullProfile()));
  auto p = MobileProvision::read();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->name, "Game Ad Hoc");
}
