#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// What the device says about itself. Read from this machine; a host can replace any of it
// (setOverride).
struct VESKPLATFORM_EXPORT DeviceFacts {
  std::string machine;            // hardware model code (uname machine), e.g. "x86_64"
  std::string model;              // generic model name, e.g. "iPhone" on a phone
  std::string systemName;         // OS name
  std::string systemVersion;      // OS version text
  bool runsOnMac = false;         // an iOS app running on a Mac
  std::string macModel;           // hw.model on a Mac
  std::string macProductVersion;  // kern.osproductversion on a Mac
  std::optional<std::string> vendorIdentifier;  // upper-case UUID text; none before first unlock
  std::vector<std::string> preferredLanguages;  // e.g. "zh-Hans-CN", "en-US"
};

class VESKPLATFORM_EXPORT Device {
 public:
  static DeviceFacts current();
  static void setOverride(const DeviceFacts& facts);
  static void clearOverride();
  static DeviceFacts fromMachine();
};

}  // namespace VeskPlatform
