#include <gtest/gtest.h>

#include "VeskAPI/Constants.h"
#include "VeskAPI/UtilKeychain.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/KeychainTesting.h"
#include "platform/foundation/PropertyList.h"
#include "support/TestApp.h"

using namespace VeskAPI;
using VeskPlatform::AppContainer;
using VeskPlatform::Device;
using VeskPlatform::DeviceFacts;
using VeskPlatform::Keychain;
using VeskPlatform::KeychainTesting;

namespace {

const char* kVendorId = "0A1B2C3D-0000-4000-8000-00000000ABCD";

// A profile file as it ships: a binary signature envelope around an XML property list.
std::string profileFile(const nlohmann::json& plist) {
  return std::string("\x30\x82\x0f\x1e\x06\x09\x2a\x86", 8) +
         VeskPlatform::PropertyList::toXml(plist) + std::string("\xa0\x82\x0b\x00\x30\x82", 6);
}

nlohmann::json profilePlist(const nlohmann::json& entitlements) {
  return {{"Name", "Game Dev"},
          {"AppIDName", "Game"},
          {"Platform", {"iOS"}},
          {"CreationDate", {{"$date", 1700000000}}},
          {"ExpirationDate", {{"$date", 1731536000}}},
          {"Entitlements", entitlements}};
}

// The smallest file that reads as a PNG image of 2 by 3 pixels.
std::string pngFile() {
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x03\x08\x06\0\0\0\0\0\0\0",
                     33);
}

}  // namespace

class DeviceValuesTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    setFacts([](DeviceFacts&) {});
  }
  void TearDown() override {
    KeychainTesting::setAvailable(true);
    Device::clearOverride();
  }
  template <typename Edit>
  void setFacts(Edit edit) {
    DeviceFacts facts;
    facts.machine = "iPhone14,5";
    facts.vendorIdentifier = kVendorId;
    edit(facts);
    Device::setOverride(facts);
  }
  static std::optional<std::string> storedID() {
    return Util::keychain().getString(kDeviceIdentifierID()).value;
  }
};

TEST_F(DeviceValuesTest, DeviceIdentifierKeepsStoredValueAndReplacesEmptyOne) {
  EXPECT_EQ(Keychain("com.example.game").service(), Util::keychain().service());
  struct Case {
    const char* stored;
    const char* id;
  } cases[] = {{"FROM-EARLIER-INSTALL", "FROM-EARLIER-INSTALL"}, {"", kVendorId}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Each an app root of its own, as each install is.
    AppContainer::setRoot(app.folder() + "/install-" + std::to_string(&c - cases));
    ASSERT_FALSE(Util::keychain().set(kDeviceIdentifierID(), c.stored));
    EXPECT_EQ(Util::deviceID(), c.id);
    EXPECT_EQ(storedID(), c.id);
  }
}

// The identifier is read from the store once and kept: a store that turns unreadable later in the
// process (a locked device) changes nothing, where each read would make a fresh one and sign
// with it.
TEST_F(DeviceValuesTest, TheDeviceIdentifierIsReadOnceAndKeptForTheProcess) {
  ASSERT_FALSE(Util::keychain().set(kDeviceIdentifierID(), "FROM-EARLIER-INSTALL"));
  EXPECT_EQ(Util::deviceID(), "FROM-EARLIER-INSTALL");
  KeychainTesting::setAvailable(false);
  EXPECT_EQ(Util::deviceID(), "FROM-EARLIER-INSTALL");
  KeychainTesting::setAvailable(true);
  EXPECT_EQ(storedID(), "FROM-EARLIER-INSTALL") << "nothing written over it";

  // One stored on first use is kept as well, whatever the platform says later.
  AppContainer::setRoot(app.folder() + "/second-install");
  EXPECT_EQ(Util::deviceID(), kVendorId);
  setFacts([](DeviceFacts& f) { f.vendorIdentifier = "FFFFFFFF-0000-4000-8000-000000000000"; });
  KeychainTesting::setAvailable(false);
  EXPECT_EQ(Util::deviceID(), kVendorId);
  KeychainTesting::setAvailable(true);

  // Another app root is another install: its own store is read.
  AppContainer::setRoot(app.rootPath());
  EXPECT_EQ(Util::deviceID(), "FROM-EARLIER-INSTALL");
}

TEST_F(DeviceValuesTest, DeviceIdentifierIsStoredOnFirstUseAndReused) {
  EXPECT_EQ(Util::deviceID(), kVendorId);
  setFacts([](DeviceFacts& f) { f.vendorIdentifier = "FFFFFFFF-0000-4000-8000-000000000000"; });
  EXPECT_EQ(Util::deviceID(), kVendorId);  // the first run's identifier stays
}

TEST_F(DeviceValuesTest, DeviceIdentifierWithoutUsableKeychainOrVendorId) {
  KeychainTesting::setAvailable(false);
  EXPECT_EQ(Util::deviceID(), kVendorId);
  KeychainTesting::setAvailable(true);
  EXPECT_FALSE(storedID().has_value()) << "a failed write leaves nothing behind";

  // Before the first unlock the platform has no vendor identifier: a random one is made and kept
  // (in another install, as the one above keeps the identifier it made).
  AppContainer::setRoot(app.folder() + "/second-install");
  setFacts([](DeviceFacts& f) { f.vendorIdentifier.reset(); });
  std::string id = Util::deviceID();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << id;
  EXPECT_EQ(Util::deviceID(), id);
}

// Without a vendor identifier and with a store that cannot be written, the identifier made is kept
// for the process: requests sign and events track as one device, not as a new one at each use.
// Only the write is tried again, at a later use, and only while the store holds no identifier.
TEST_F(DeviceValuesTest, AnIdentifierMadeWhileTheStoreCannotBeWrittenIsKeptAndWrittenLater) {
  setFacts([](DeviceFacts& f) { f.vendorIdentifier.reset(); });
  KeychainTesting::setAvailable(false);
  const std::string id = Util::deviceID();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(Util::deviceID(), id);
  EXPECT_EQ(Util::deviceID(), id);
  KeychainTesting::setAvailable(true);
  EXPECT_FALSE(storedID().has_value());
  EXPECT_EQ(Util::deviceID(), id);
  EXPECT_EQ(storedID(), id) << "written at the first use the store takes it";

  // An identifier the store holds by then (it could not be read when this one was made) stays
  // for the runs to come; the process keeps the one it signs with.
  AppContainer::setRoot(app.folder() + "/second-install");
  KeychainTesting::setAvailable(false);
  const std::string second = Util::deviceID();
  EXPECT_NE(second, id);
  KeychainTesting::setAvailable(true);
  ASSERT_FALSE(Util::keychain().set(kDeviceIdentifierID(), "FROM-EARLIER-INSTALL"));
  EXPECT_EQ(Util::deviceID(), second);
  EXPECT_EQ(storedID(), "FROM-EARLIER-INSTALL");
}

TEST_F(DeviceValuesTest, FirstActiveOnlyWhenIdentifierItemWasAbsent) {
  EXPECT_TRUE(Util::isFirstActive());  // before the start-up step
  struct Case {
    std::optional<std::string> stored;
    bool available;
    bool firstActive;
  } cases[] = {
      {std::nullopt, true, true},
      {"", true, true},
      {"ID", true, false},
      {std::nullopt, false, false},  // unknown: not reported as a first activation
  };
  for (const auto& c : cases) {
    Util::keychain().remove(kDeviceIdentifierID());
    if (c.stored) Util::keychain().set(kDeviceIdentifierID(), *c.stored);
    KeychainTesting::setAvailable(c.available);
    Util::initActiveStatus();
    KeychainTesting::setAvailable(true);
    EXPECT_EQ(Util::isFirstActive(), c.firstActive)
        << c.stored.value_or("<none>") << " " << c.available;
  }
  // The step only reads: an absent item is not created by it.
  Util::keychain().remove(kDeviceIdentifierID());
  Util::initActiveStatus();
  EXPECT_FALSE(storedID().has_value());
}

TEST_F(DeviceValuesTest, MarketingNames) {
  struct Case {
    const char* code;
    const char* name;
  } cases[] = {
      {"iPhone14,5", "iPhone 13"},         {"x86_64", "iPhone Simulator"},
      {"i386", "iPhone Simulator"},        {"iPad13,1", "iPad Air (4rd generation)"},
      {"iPad4,4", "iPad Mini 2"},          {"iPad2,5", "iPad mini"},
      {"iPhone15,3", "iPhone 14 Pro Max"}, {"arm64", "arm64"},
      {"iPhone99,1", "iPhone99,1"},        {"", ""},
  };
  for (const auto& c : cases) {
    setFacts([&](DeviceFacts& f) { f.machine = c.code; });
    EXPECT_EQ(Util::getDeviceModel(), c.name) << c.code;
  }
  setFacts([](DeviceFacts& f) { f.machine = ""; });
  EXPECT_EQ(Util::getDeviceModelCode(), "Unknown");
}

TEST_F(DeviceValuesTest, PrimaryLanguageIsTheLanguageCode) {
  struct Case {
    std::vector<std::string> preferred;
    const char* code;
  } cases[] = {
      {{"zh-Hans-CN", "en-US"}, "zh"},
      {{"en-US"}, "en"},
      {{"en_GB"}, "en"},
      {{}, "zh"},
      {{""}, "zh"},
  };
  for (const auto& c : cases) {
    setFacts([&](DeviceFacts& f) { f.preferredLanguages = c.preferred; });
    EXPECT_EQ(Util::getPrimarySystemLanguage(), c.code) << ::testing::PrintToString(c.preferred);
  }
}

TEST_F(DeviceValuesTest, DistributionKindFromProfileAndReceipt) {
  struct Case {
    const char* label;
    std::optional<nlohmann::json> profile;
    const char* receipt;  // file name under _MASReceipt, or none
    const char* kind;
  } cases[] = {
      {"debuggable profile", profilePlist({{"get-task-allow", true}}), "sandboxReceipt",
       "Development"},
      {"ad-hoc profile", profilePlist(nlohmann::json::object()), "sandboxReceipt", "TestFlight"},
      {"store build", std::nullopt, "receipt", "AppStore"},
      {"nothing at all", std::nullopt, nullptr, "Development"},
      {"profile without Name",
       [] {
         auto p = profilePlist({{"get-task-allow", true}});
         p.erase("Name");
         return p;
       }(),
       "receipt", "AppStore"},
  };
  for (const auto& c : cases) {
    VeskTesting::TestApp fresh;
    if (c.profile) fresh.writeBundleFile("embedded.mobileprovision", profileFile(*c.profile));
    if (c.receipt) fresh.writeBundleFile(std::string("_MASReceipt/") + c.receipt, "receipt bytes");
    EXPECT_EQ(Util::getAppDistro(), c.kind) << c.label;
  }
}

TEST_F(DeviceValuesTest, UrlSchemeOfTheFirstTypeWithThatName) {
  nlohmann::json info = VeskTesting::TestApp::defaultInfo();
  info["CFBundleURLTypes"] = {
      {{"CFBundleURLName", "Naver"}, {"CFBundleURLSchemes", {"navergame", "second"}}},
      {{"CFBundleURLName", "Naver"}, {"CFBundleURLSchemes", {"later"}}},
      {{"CFBundleURLName", "Empty"}, {"CFBundleURLSchemes", nlohmann::json::array()}},
      {{"CFBundleURLSchemes", {"unnamed"}}},
  };
  app.writeInfo(info);
  EXPECT_EQ(Util::getSchemeWithKey("Naver"), "navergame");
  EXPECT_EQ(Util::getSchemeWithKey(""), "unnamed");
  EXPECT_FALSE(Util::getSchemeWithKey("Empty").has_value());
  EXPECT_FALSE(Util::getSchemeWithKey("naver").has_value());

  info["CFBundleURLTypes"] = "Naver";
  app.writeInfo(info);
  EXPECT_FALSE(Util::getSchemeWithKey("Naver").has_value());
}

TEST_F(DeviceValuesTest, ConfigFileMustHoldAnObject) {
  EXPECT_FALSE(Util::getConfigFileDict().has_value()) << "missing file";
  for (const char* bad : {"{\"project\": ", "[{\"project\": {}}]", "\"text\"", ""}) {
    app.writeBundleFile(kConfigFileName, bad);
    EXPECT_FALSE(Util::getConfigFileDict().has_value()) << bad;
  }
  app.writeBundleFile(kConfigFileName, R"({"project": {"AppID": "42"}})");
  auto dict = Util::getConfigFileDict();
  ASSERT_TRUE(dict.has_value());
  EXPECT_EQ((*dict)["project"]["AppID"], "42");
}

TEST_F(DeviceValuesTest, ResourceBundleAndImages) {
  const std::string bundle = "DaduDIDResource.bundle";
  EXPECT_EQ(Util::getBundleInFramwork(bundle), nullptr);  // not found: nothing kept
  EXPECT_FALSE(Util::getFilePath("", "").has_value());

  app.writeBundleFile("Frameworks/Alpha.framework/Info.plist", "");
  app.writeBundleFile("Frameworks/VeskAPI.framework/" + bundle + "/china_login_close.png",
                      pngFile());
  app.writeBundleFile("Frameworks/VeskAPI.framework/" + bundle + "/broken.png", "not an image");
  app.writeBundleFile("Frameworks/VeskAPI.framework/outside.png", pngFile());

  auto found = Util::getBundleInFramwork(bundle);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->bundlePath(), app.bundlePath() + "/Frameworks/VeskAPI.framework/" + bundle);
  EXPECT_EQ(Util::getBundleInFramwork("Other.bundle"), found) << "the first bundle found is kept";
  EXPECT_EQ(Util::getFilePath("x", "y"), found->resourcePath());

  auto image = Util::getImage(bundle, "china_login_close");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 3);
  EXPECT_FALSE(Util::getImage(bundle, "china_login_arrow").has_value());
  EXPECT_FALSE(Util::getImage(bundle, "broken").has_value());

  // Names never leave the bundle's folder.
  EXPECT_FALSE(Util::getImage(bundle, "../outside").has_value());
  EXPECT_EQ(Util::getBundleInFramwork("../VeskAPI.framework"), nullptr);
  EXPECT_EQ(Util::getBundleInFramwork("a/b"), nullptr);

  auto dot = Util::creatImageWithColor({1, 0, 0, 1});
  EXPECT_EQ(dot.width, 1);
  EXPECT_EQ(dot.height, 1);
  EXPECT_EQ(dot.fillColor, (VeskPlatform::UIColor{1, 0, 0, 1}));
}

// This machine's vendor identifier is made on first use, not with the facts the start-up reads:
// the same UUID text on every call, the override's while one is set.
TEST_F(DeviceValuesTest, TheMachinesVendorIdentifierIsItsOwnCall) {
  Device::clearOverride();
  EXPECT_FALSE(Device::current().vendorIdentifier) << "left out of the machine's facts";
  const auto machine = Device::vendorIdentifier();
  if (!machine) GTEST_SKIP() << "this machine has no /etc/machine-id";
  ASSERT_EQ(machine->size(), 36u);
  for (std::size_t i = 0; i < machine->size(); ++i) {
    const char c = (*machine)[i];
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(c, '-') << *machine;
    else
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << *machine;
  }
  EXPECT_EQ(Device::vendorIdentifier(), machine);
  EXPECT_EQ(Util::getIDFV(), *machine);
  setFacts([](DeviceFacts&) {});
  EXPECT_EQ(Device::vendorIdentifier(), std::optional<std::string>(kVendorId));
  EXPECT_EQ(Util::getIDFV(), kVendorId);
}
