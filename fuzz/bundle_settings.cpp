// The app bundle's settings: the bytes are an Info.plist (XML or binary property list) read through
// a bundle and the settings reader, and a provisioning profile. A list that reads must read again
// from the XML that the SDK writes for it, and give the same XML.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzApp.h"
#include "Support/InfoPlist.h"
#include "VeskAPI/MobileProvision.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"

using namespace VeskAPI;

namespace {

std::string gBundle;  // a second bundle whose Info.plist each input replaces

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VeskFuzz::setUpApp();
  gBundle = VeskFuzz::appFolder() + "/Fuzzed.app";
  std::filesystem::create_directories(gBundle);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(VeskFuzz::asText(data, size));

  if (auto value = VeskPlatform::PropertyList::parse(bytes)) {
    // XML keeps dates to the second, so the text is compared after one trip.
    const std::string xml = VeskPlatform::PropertyList::toXml(*value);
    auto again = VeskPlatform::PropertyList::parse(xml);
    if (!again || VeskPlatform::PropertyList::toXml(*again) != xml) std::abort();
  }
  (void)MobileProvision::decode(bytes);

  // The same bytes as the main bundle's Info.plist, read through the settings reader.
  std::ofstream(gBundle + "/Info.plist", std::ios::binary | std::ios::trunc) << bytes;
  VeskPlatform::Bundle::setMainBundlePath(gBundle);
  (void)InfoPlist::appId();
  (void)InfoPlist::serverUrl();
  (void)InfoPlist::region();
  (void)InfoPlist::bundleIdentifier();
  (void)InfoPlist::appVersion();
  try {
    InfoPlist::validate();
  } catch (const InfoPlist::PlistError&) {
    // The documented answer for a missing setting.
  }
  (void)VeskPlatform::Bundle::main()->bundleIdentifier();
  return 0;
}
