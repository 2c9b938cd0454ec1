// The device identifier of an app whose bundle identifier is not valid UTF-8: the keychain item is
// still written, found again, and nothing on the way throws.
#include <gtest/gtest.h>

#include "VeskAPI/UtilDevice.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/Keychain.h"
#include "support/TestApp.h"

using namespace VeskAPI;

namespace {

// An Info.plist whose bundle identifier holds bytes that are not UTF-8.
std::string infoWithIdentifier(const std::string& identifier) {
  // The identifier goes in as raw bytes, so the declared UTF-8 encoding does not hold for this
  // file.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         identifier +
         "</string><key>DaduDIDAppId</key><string>1001</string>"
         "<key>DaduDIDAppKey</key><string>appkey-1001</string>"
         "<key>DaduDIDPlanId</key><string>7</string></dict></plist>\n";
}

class DeviceIdentifierBytesTest : public VeskTesting::AppTest {
 protected:
  // The override would otherwise stay in force for later tests.
  void TearDown() override { VeskPlatform::Device::clearOverride(); }
};

// The three identifiers break UTF-8 in different ways: bytes that never occur in it, a lead byte
// with nothing after it, and an encoded surrogate.
TEST_F(DeviceIdentifierBytesTest, ABundleIdentifierThatIsNotUtf8KeepsOneDeviceIdentifier) {
  for (const std::string& identifier :
       {std::string("com.example.\xff\xfe"), std::string("com.example.\xc3"),
        std::string("com.\xed\xa0\x80.game")}) {
    // The trace text is passed through validUtf8 first, since the raw bytes are not printable as
    // UTF-8.
    SCOPED_TRACE(VeskPlatform::JSONText::validUtf8(identifier));
    VeskTesting::TestApp fresh;
    fresh.writeBundleFile("Info.plist", infoWithIdentifier(identifier));
    VeskPlatform::Bundle::setMainBundlePath(fresh.bundlePath());
    // Proves that the bytes survive reading the property list; if they were altered there, the
    // rest would no longer test a malformed identifier.
    ASSERT_EQ(VeskPlatform::Bundle::main()->bundleIdentifier(), identifier);
    VeskPlatform::DeviceFacts facts;
    facts.vendorIdentifier = "0A1B2C3D-0000-4000-8000-00000000ABCD";
    VeskPlatform::Device::setOverride(facts);

    const std::string first = Util::deviceID();
    EXPECT_EQ(first, "0A1B2C3D-0000-4000-8000-00000000ABCD");
    // With a different vendor identifier in place, an identifier derived afresh would start with
    // FFFFFFFF, so an unchanged result shows that the first one was kept.
    facts.vendorIdentifier = "FFFFFFFF-0000-4000-8000-000000000000";
    VeskPlatform::Device::setOverride(facts);
    EXPECT_EQ(Util::deviceID(), first) << "the stored identifier is found again";
    // The store must exist and still read as a JSON object after a write under such a bundle
    // identifier.
    const auto store = VeskPlatform::FileIO::readFile(VeskPlatform::Keychain::storePath());
    ASSERT_TRUE(store);
    EXPECT_TRUE(VeskPlatform::JSONText::parse(*store).is_object());
  }
}

}  // namespace
