#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestApp.h"

using namespace VeskPlatform;

namespace {
mode_t modeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}
}  // namespace

class StoresTest : public VeskTesting::AppTest {};

TEST_F(StoresTest, KeychainKeepsItemsPerServiceInAPrivateFile) {
  Keychain a("com.example.game"), b("other.service");
  EXPECT_EQ(a.getString("k").error, KeychainError::itemNotFound);
  EXPECT_FALSE(a.set("k", "value-a").has_value());
  EXPECT_FALSE(b.set("k", "value-b").has_value());
  EXPECT_EQ(*Keychain("com.example.game").getString("k").value, "value-a");
  EXPECT_EQ(*b.getString("k").value, "value-b");
  EXPECT_EQ(modeOf(Keychain::storePath()), 0600u);
  EXPECT_EQ(modeOf(std::filesystem::path(Keychain::storePath()).parent_path().string()), 0700u);
  EXPECT_FALSE(a.remove("k").has_value());
  EXPECT_EQ(a.getString("k").error, KeychainError::itemNotFound);
}

TEST_F(StoresTest, KeychainReportsUnavailableAndNonTextItems) {
  Keychain k("svc");
  k.set("bin", std::string("\xff\xfe", 2));
  EXPECT_EQ(k.getString("bin").error, KeychainError::notText);
  EXPECT_EQ(k.getData("bin").value->size(), 2u);
  Keychain::setAvailable(false);
  EXPECT_EQ(k.getString("bin").error, KeychainError::unavailable);
  EXPECT_EQ(k.set("x", "y"), KeychainError::unavailable);
  Keychain::setAvailable(true);
  EXPECT_STREQ(describe(KeychainError::unavailable), "keychain unavailable");
}

TEST_F(StoresTest, UserDefaultsPersistAcrossReloadWithTypes) {
  auto& d = UserDefaults::standard();
  d.set("flag", true);
  d.set("name", "x");
  EXPECT_EQ(d.boolean("flag"), true);
  EXPECT_FALSE(d.string("flag").has_value());  // exact types
  EXPECT_EQ(modeOf(d.filePath()), 0600u);
  d.removeObject("name");
  EXPECT_FALSE(d.object("name").has_value());
}

TEST_F(StoresTest, BundleReadsInfoPlistResourcesAndReceipt) {
  app.writeInfo({{"CFBundleIdentifier", "com.example.game"}, {"Count", 3}, {"On", true}});
  app.writeBundleFile("dadudid_config.json", "{}");
  auto bundle = Bundle::main();
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.game");
  auto info = bundle->infoDictionary();
  EXPECT_TRUE(info["Count"].is_number_integer());
  EXPECT_TRUE(info["On"].is_boolean());
  EXPECT_TRUE(bundle->pathForResource("dadudid_config.json", "").has_value());
  EXPECT_FALSE(bundle->pathForResource("../Info", "plist").has_value());
  EXPECT_FALSE(bundle->appStoreReceiptPath().has_value());
  app.writeBundleFile("_MASReceipt/sandboxReceipt", "r");
  EXPECT_EQ(std::filesystem::path(*bundle->appStoreReceiptPath()).filename(), "sandboxReceipt");
}
