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
  // Upper-case UUID text; none before first unlock. Read it with Device::vendorIdentifier(): the
  // facts of this machine leave it out, as making it is the costliest of them.
  std::optional<std::string> vendorIdentifier;
  std::vector<std::string> preferredLanguages;  // e.g. "zh-Hans-CN", "en-US"
};

class VESKPLATFORM_EXPORT Device {
 public:
  static DeviceFacts current();
  // The override's vendor identifier, or this machine's for the app (made on the first call and
  // kept: a digest of the machine's and the app's identifiers, the process's first use of OpenSSL's
  // digests, which the game's start-up need not wait for).
  static std::optional<std::string> vendorIdentifier();
  static void setOverride(const DeviceFacts& facts);
  static void clearOverride();
  static DeviceFacts fromMachine();  // without the vendor identifier
};

}  // namespace VeskPlatform
