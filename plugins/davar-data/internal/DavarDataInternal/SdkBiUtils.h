#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "DavarData/DavarDataExport.h"

namespace DavarData {

// Utilities of the reporting client: its app-bundle settings, the device facts of messages and
// upload headers, ids and time stamps, small text and JSON helpers, and the digests and ciphers of
// the upload protocol. Class operations only; no state except the total memory, computed once.
// Every operation may run on any thread unless it says otherwise.
class SdkBiUtils {
 public:
  SdkBiUtils() = delete;

  // --- App-bundle settings (the app's Info.plist first, then the per-channel settings file
  // "davar_<channel>_info.plist" of the bundle, named from the Info.plist's "davar_channelid").
  static std::optional<std::string> infoPlistValueForKey(const std::optional<std::string>& key);
  static std::optional<std::string> infoPlistValueForNewKey(const std::optional<std::string>& key);
  static std::optional<std::string> channelIDFromInfoPlist();
  static std::optional<std::string> sdkAppIDFromInfoPlist();
  static std::optional<std::string> sdkAppKeyFromInfoPlist();
  static std::optional<std::string> dataUrlFromInfoPlist();
  // Whether the client may send to a server at `url` (its upload and configuration server, its
  // report-strategy server): https to any host, plain http only to this device's loopback host
  // (what the client sends carries the player's login token).
  static bool isAcceptedServerAddress(const std::string& url);
  static bool isLoopbackHost(const std::string& host);
  // A channel names a file only when it is non-empty and made of ASCII letters, digits, ".", "_"
  // and "-" (it sits inside "davar_<channel>_info", so no path can be formed); any other channel
  // has no settings file.
  static bool isSafeFileNameComponent(const std::string& text);

  // --- Device facts.
  static std::optional<std::string> deviceId();
  static std::optional<std::string> idfv();
  static std::string networkTypeFromStatusBar();
  // "<interface>/ipv4" or "<interface>/ipv6" -> address, for the interfaces that are up; none when
  // the list cannot be read or nothing qualifies.
  static std::optional<std::map<std::string, std::string>> getIPAddresses();
  static std::string getIPAddress(bool preferIPv4);
  // The choice of getIPAddress among given addresses (the same walk over the same keys).
  static std::string chooseIPAddress(const std::optional<std::map<std::string, std::string>>& addresses,
                                     bool preferIPv4);
  static bool isValidatIP(const std::optional<std::string>& text);
  // Always "020000000000": no device reveals its link-level address to apps.
  static std::optional<std::string> macAddress();
  static std::string cpuFreq();
  // cpuFreq from a file holding a frequency in kHz (cpuFreq reads the first processor's highest); a
  // file that is missing or holds no positive number prints "getting cpu frequency failed." with
  // the reason on the SDK's console and gives 0.
  static std::string cpuFreqFromFile(const std::string& path);
  static std::string cpuFreqFromHertz(std::int64_t hertz);
  static std::string totalMemory();
  static std::string screenSize();  // main thread (reads the screen)
  static std::optional<std::string> countryCode();
  static std::optional<std::string> appVersion();
  static std::optional<std::string> buildVersion();
  static std::string systemVersion();
  static std::string getCurrentDeviceModel();
  // The marketing name of a machine identifier; unknown identifiers unchanged.
  static std::string deviceModelName(const std::string& identifier);
  static std::optional<std::string> language();
  static std::string currentCountry();
  static std::string osVersion();
  static std::optional<std::string> carrier();
  static std::optional<std::string> localIPAddress();
  // Identifier of the system time zone ("Asia/Shanghai"; "UTC" when unknown).
  static std::string timeZoneIdentifier();

  // --- Ids and time stamps.
  // "yyyy-MM-dd HH:mm:ss.SSS" of the clock's wall time in the device's time zone, with the real
  // milliseconds.
  static std::string currentTime();
  static std::string formatTime(std::chrono::system_clock::time_point time);
  static std::string currentSessionId();  // 32 of 'A'..'Z'
  static std::string currentBatchId();    // 32 of '0'..'9'
  static std::string randomUUID();        // upper-case 8-4-4-4-12
  static std::string getUUID();

  // --- Text, dictionary and JSON helpers.
  static std::optional<std::string> updateTarget(const std::optional<std::string>& target,
                                                 const std::optional<std::string>& object);
  static std::string copyString(const std::optional<std::string>& text);
  // Pretty-printed JSON text (indented, one member per line); `defaultValue` when absent.
  static std::string jsonDataWithDict(const std::optional<nlohmann::json>& dict,
                                      const std::string& defaultValue);
  static bool isEmptyString(const std::optional<std::string>& text);
  static bool isNull(const std::optional<nlohmann::json>& value);
  // Sets `key` only when both the dictionary and the value exist; never removes a key.
  static void setDictValue(nlohmann::json* dict, const std::optional<nlohmann::json>& value,
                           const std::string& key);

  // --- Digests and ciphers (OpenSSL; DES through the legacy provider in a library context of
  // the client's own).
  static constexpr int kAlgorithmKeySize = 32;
  static constexpr int kPBKDFRounds = 5;
  static std::string md5Digest(const std::string& text);
  static std::string HMACSHA1WithData(const std::optional<std::string>& data, const std::string& key);
  static std::string hmacSha1(const std::string& key, const std::string& text);
  static std::optional<std::string> encryptModeDES(const std::string& data, const std::string& key);
  // DES-ECB with PKCS#7 padding whatever the option says; the key is the first 8 bytes of `key`
  // (none when it is shorter).
  static std::optional<std::string> encryptDES(const std::string& data, const std::string& key,
                                               int option);
  // The inverse, for the upload server's side (the emulator and tests).
  static std::optional<std::string> decryptModeDES(const std::string& data, const std::string& key);
  static std::optional<std::string> AES256EncryptWithPlainText(const std::string& data,
                                                               const std::string& password);
  static std::string AESKeyForPassword(const std::string& password);
  // The key of the batch uploads: md5Digest(app id + upload constant). Never log it.
  static std::string uploadKeyForAppId(const std::string& appId);
};

}  // namespace DavarData
