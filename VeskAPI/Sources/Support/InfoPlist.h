#pragma once

#include <stdexcept>
#include <string>

#include "VeskAPI/Constants.h"  // PARAMETERKEY, read with the bundle settings

namespace VeskAPI {

// The one reader of the app-bundle settings. Every read looks the key up in the main bundle's
// information dictionary; a missing key or a value that is not a text gives the fallback.
struct InfoPlist {
  // Missing required setting. what() is the description: "Please set <key> in info.plst."
  class PlistError : public std::runtime_error {
   public:
    explicit PlistError(std::string key);
    const std::string& plistKey() const { return key_; }

   private:
    std::string key_;
  };

  // Base address of the configuration server when "DaduDIDServerUrl" is not set.
  static constexpr const char* defaultServerUrl = "https://sdk.vesk-games.com";

  static std::string value(const std::string& key);  // the text, or ""
  static std::string appId();
  static std::string appKey();
  static std::string planId();
  static std::string serverUrl();  // always ends in exactly one "/"
  static std::string region();     // "domestic" when absent
  // The Global start-up's note on its region: a "DaduDIDRegion" text other than the two region
  // names ("domestic", "oversea") still selects the Global flavour, and one warning per process
  // says that only "domestic" selects the China one. Called once the logging is set up.
  static void warnIfRegionUnknown();
  static std::string bundleIdentifier();  // "Unknown" when absent
  static std::string appVersion();        // "Unknown" when absent
  // Whether the server address (serverUrl()) may carry tokens and purchases: https, or plain
  // http to this device's loopback host. A refused address is logged as one error naming the
  // setting (never the address).
  static bool serverUrlAccepted();

  // Throws PlistError naming the first of "DaduDIDAppId", "DaduDIDAppKey", "DaduDIDPlanId" that is
  // empty.
  static void validate();
};

}  // namespace VeskAPI
