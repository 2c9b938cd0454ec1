/*
 * Gathers the facts a report carries about the app, the device and the moment, and makes its ids,
 * digests and ciphertexts. App settings come from the main bundle, with a second property list
 * named after the channel as a fallback for the app id, app key and data address. Device facts are
 * mostly read anew on each call, and a fact that can't be read comes back as no value or a fixed
 * default instead of an error. The digest and cipher helpers share one OpenSSL wrapper. State kept
 * between calls is small: a random generator per thread, the fetched DES cipher and the memory
 * text.
 */
#include "DavarDataInternal/SdkBiUtils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "DavarBuildSettings.h"
#include "DavarDataInternal/DavarLog.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/ServerAddress.h"
#include "platform/foundation/URL.h"
#include "platform/logging/OSLog.h"
#include "platform/uikit/UIScreen.h"

namespace DavarData {

namespace {

// For log lines only: a missing value shows as "(null)", while an empty one shows as nothing.
std::string orNull(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

// Two digits per byte, high half first, so the byte 0x0F gives "0f" and the result is always twice
// `length` long.
std::string hexLower(const unsigned char* bytes, std::size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

// Per-thread generator for ids (session, batch, message): seeded from the system's entropy.
std::mt19937_64& randomEngine() {
  // Being thread_local, the engine needs no lock. The seeding lambda runs once per thread, on that
  // thread's first id; later calls just continue the sequence.
  thread_local std::mt19937_64 engine([] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }());
  return engine;
}

// Draws from `span` consecutive characters beginning at `first`. The distribution includes both
// its ends, hence span - 1: 'A' with 26 gives A to Z, '0' with 10 gives 0 to 9.
std::string randomText(char first, int span, int length) {
  std::uniform_int_distribution<int> pick(0, span - 1);
  std::string out(static_cast<std::size_t>(length), first);
  for (auto& c : out) c = static_cast<char>(first + pick(randomEngine()));
  return out;
}

// DES is a legacy cipher in OpenSSL 3: it lives in the legacy provider, which this library loads
// into a library context of its own (with the default provider beside it), so the process's
// default context and its configuration are left alone. Made once; the fetched cipher is shared by
// all threads (each operation has its own cipher context).
struct LegacyCiphers {
  // A pointer stays null when its step failed or was not reached. Users need to look at `desEcb`
  // alone, since runCipher() turns a null cipher into no value.
  OSSL_LIB_CTX* context = nullptr;
  OSSL_PROVIDER* legacy = nullptr;
  OSSL_PROVIDER* base = nullptr;
  EVP_CIPHER* desEcb = nullptr;
};

const LegacyCiphers& legacyCiphers() {
  // The language runs this initializer once even when several threads arrive together. A failure
  // is kept as well: if the legacy provider can't be loaded on the first call, DES stays
  // unavailable until the process ends.
  static const LegacyCiphers ciphers = [] {
    LegacyCiphers c;
    c.context = OSSL_LIB_CTX_new();
    if (!c.context) return c;
    c.legacy = OSSL_PROVIDER_load(c.context, "legacy");
    c.base = OSSL_PROVIDER_load(c.context, "default");
    if (c.legacy) c.desEcb = EVP_CIPHER_fetch(c.context, "DES-ECB", nullptr);
    return c;
  }();
  return ciphers;
}

// One whole encryption or decryption in a single call. OpenSSL reads as many key bytes as the
// cipher calls for and is not told how many there are, so callers must check the key's length
// first. `iv` is null for a mode that takes none.
std::optional<std::string> runCipher(const EVP_CIPHER* cipher, bool encrypt, const std::string& key,
                                     const unsigned char* iv, const std::string& data) {
  if (!cipher) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return std::nullopt;
  // Room for padding beyond the input. Ten bytes under DES (block size 8) get a buffer of 10 + 8 +
  // 16 = 34 and fill 16 of it; input that already ends on a block boundary grows by one whole
  // block, 16 to 24.
  std::string out(data.size() + static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher)) + 16, '\0');
  int written = 0;
  int last = 0;
  // The three steps must run in this order, and && stops at the first failure. The final step
  // writes after what the update wrote, hence the offset. It adds the padding when encrypting and
  // checks it when decrypting, so input that is not whole blocks, or whose padding doesn't fit,
  // ends as a failure.
  const bool ok =
      EVP_CipherInit_ex2(ctx, cipher, reinterpret_cast<const unsigned char*>(key.data()), iv,
                         encrypt ? 1 : 0, nullptr) == 1 &&
      EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                       reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + written, &last) == 1;
  // Freed before the result is looked at, so that both ways out release it.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  // Cuts the buffer to the bytes really produced; without this the result would end in zero bytes.
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

// Any fixed values: the AES helper is offered but used by no step of the client.
const unsigned char kAesSalt[16] = {0x3a, 0x91, 0x5c, 0x07, 0xe2, 0x48, 0xb6, 0x1f,
                                    0x6d, 0x20, 0xc4, 0x8e, 0x57, 0xa3, 0x19, 0xf0};
// One AES block, as CBC needs. A text encrypted with this IV and the salt above is recovered in
// full only with the same two values, so changing either cuts off what was encrypted before.
const unsigned char kAesIv[16] = {0x0c, 0x7e, 0xb1, 0x42, 0x95, 0x3d, 0xe8, 0x26,
                                  0x5a, 0xf3, 0x14, 0x87, 0xcb, 0x60, 0x2f, 0xd9};

struct ModelRow {
  const char* identifier;
  const char* name;
};

// Machine identifiers and their marketing names, first match wins.
const ModelRow kModels[] = {
    {"iPhone1,1", "iPhone 2G (A1203)"},
    {"iPhone1,2", "iPhone 3G (A1241/A1324)"},
    {"iPhone2,1", "iPhone 3GS (A1303/A1325)"},
    {"iPhone3,1", "iPhone 4 (A1332)"},
    {"iPhone3,2", "iPhone 4 (A1332)"},
    {"iPhone3,3", "iPhone 4 (A1349)"},
    {"iPhone4,1", "iPhone 4S (A1387/A1431)"},
    {"iPhone5,1", "iPhone 5 (A1428)"},
    {"iPhone5,2", "iPhone 5 (A1429/A1442)"},
    {"iPhone5,3", "iPhone 5c (A1456/A1532)"},
    {"iPhone5,4", "iPhone 5c (A1507/A1516/A1526/A1529)"},
    {"iPhone6,1", "iPhone 5s (A1453/A1533)"},
    {"iPhone6,2", "iPhone 5s (A1457/A1518/A1528/A1530)"},
    {"iPhone7,1", "iPhone 6 Plus (A1522/A1524)"},
    {"iPhone7,2", "iPhone 6 (A1549/A1586)"},
    {"iPhone8,1", "iPhone 6s (A1633/A1688/A1691/A1700)"},
    {"iPhone8,2", "iPhone 6s Plus (A1634/A1687/A1690/A1699)"},
    {"iPhone8,4", "iPhone SE (A1662/A1723/A1724)"},
    {"iPhone9,1", "iPhone 7"},
    {"iPhone9,3", "iPhone 7"},
    {"iPhone9,2", "iPhone 7 Plus"},
    {"iPhone9,4", "iPhone 7 Plus"},
    {"iPhone10,1", "iPhone 8"},
    {"iPhone10,4", "iPhone 8"},
    {"iPhone10,2", "iPhone 8 Plus"},
    {"iPhone10,5", "iPhone 8 Plus"},
    {"iPhone10,3", "iPhone X"},
    {"iPhone10,6", "iPhone X"},
    {"iPhone11,8", "iPhone XR"},
    {"iPhone11,2", "iPhone XS"},
    {"iPhone11,6", "iPhone XS Max"},
    {"iPhone11,4", "iPhone XS Max"},
    {"iPhone12,1", "iPhone 11"},
    {"iPhone12,3", "iPhone 11 Pro"},
    {"iPhone12,5", "iPhone 11 Pro Max"},
    {"iPhone12,8", "iPhone SE2"},
    {"iPhone13,1", "iPhone 12 mini"},
    {"iPhone13,2", "iPhone 12"},
    {"iPhone13,3", "iPhone 12 Pro"},
    {"iPhone13,4", "iPhone 12 Pro Max"},
    {"iPhone14,4", "iPhone 13 mini"},
    {"iPhone14,5", "iPhone 13"},
    {"iPhone14,2", "iPhone 13 Pro"},
    {"iPhone14,3", "iPhone 13 Pro Max"},
    {"iPod1,1", "iPod Touch 1G (A1213)"},
    {"iPod2,1", "iPod Touch 2G (A1288)"},
    {"iPod3,1", "iPod Touch 3G (A1318)"},
    {"iPod4,1", "iPod Touch 4G (A1367)"},
    {"iPod5,1", "iPod Touch 5G (A1421/A1509)"},
    {"iPod7,1", "iPod touch 6G (A1574)"},
    {"iPad1,1", "iPad 1G (A1219/A1337)"},
    {"iPad2,1", "iPad 2 (A1395)"},
    {"iPad2,2", "iPad 2 (A1396)"},
    {"iPad2,3", "iPad 2 (A1397)"},
    {"iPad2,4", "iPad 2 (A1395+New Chip)"},
    {"iPad2,5", "iPad Mini 1G (A1432)"},
    {"iPad2,6", "iPad Mini 1G (A1454)"},
    {"iPad2,7", "iPad Mini 1G (A1455)"},
    {"iPad3,1", "iPad 3 (A1416)"},
    {"iPad3,2", "iPad 3 (A1403)"},
    {"iPad3,3", "iPad 3 (A1430)"},
    {"iPad3,4", "iPad 4 (A1458)"},
    {"iPad3,5", "iPad 4 (A1459)"},
    {"iPad3,6", "iPad 4 (A1460)"},
    {"iPad4,1", "iPad Air (A1474)"},
    {"iPad4,2", "iPad Air (A1475)"},
    {"iPad4,3", "iPad Air (A1476)"},
    {"iPad4,4", "iPad Mini 2G (A1489)"},
    {"iPad4,5", "iPad Mini 2G (A1490)"},
    {"iPad4,6", "iPad Mini 2G (A1491)"},
    {"iPad4,7", "iPad mini 3"},
    {"iPad4,8", "iPad mini 3"},
    {"iPad4,9", "iPad mini 3"},
    {"iPad5,1", "iPad mini 4"},
    {"iPad5,2", "iPad mini 4"},
    {"iPad5,3", "iPad Air 2"},
    {"iPad5,4", "iPad Air 2"},
    {"i386", "iPhone Simulator"},
    {"x86_64", "iPhone Simulator"},
};

// The region of a language tag such as "zh-Hans-CN" or "en-US": its last two-letter upper-case
// subtag.
std::optional<std::string> regionOf(const std::string& tag) {
  // Walks the subtags from left to right and lets a later match replace an earlier one.
  // "zh-Hans-CN" gives "CN": "zh" is skipped as the first, "Hans" has four letters. "en" and
  // "en-us" give no region.
  std::size_t start = 0;
  std::optional<std::string> region;
  for (;;) {
    const auto dash = tag.find('-', start);
    const std::string part = tag.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
    // start > 0 leaves out the first subtag, which is the language. The casts matter because
    // isupper() is undefined for negative char values.
    if (start > 0 && part.size() == 2 && std::isupper(static_cast<unsigned char>(part[0])) &&
        std::isupper(static_cast<unsigned char>(part[1])))
      region = part;
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  return region;
}

}  // namespace

// ---------------------------------------------------------------- app-bundle settings

std::optional<std::string> SdkBiUtils::infoPlistValueForKey(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  return VeskPlatform::Bundle::main()->infoText(*key);
}

// True for a non-empty text of ASCII letters, digits, '.', '_' and '-'. infoPlistValueForNewKey()
// builds a file name from the channel, and a '/' in it would lead to another directory: "abc_1"
// passes, "a/b" does not.
bool SdkBiUtils::isSafeFileNameComponent(const std::string& text) {
  if (text.empty()) return false;
  // As unsigned char, the bytes of non-ASCII letters count as 128 to 255 and fall outside the
  // ranges. Fixed ranges also keep the answer independent of the process's locale.
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

// Looks the key up in the channel's own property list: channel "abc" reads "davar_abc_info.plist"
// from the main bundle. The file is read and parsed on each call. A missing channel, file or key
// and a file that doesn't parse all give the same answer, no value.
std::optional<std::string> SdkBiUtils::infoPlistValueForNewKey(const std::optional<std::string>& key) {
  const auto channel = infoPlistValueForKey(std::string("davar_channelid"));
  DAVAR_LOG("channelId is " + orNull(channel));
  if (!key || !channel || !isSafeFileNameComponent(*channel)) return std::nullopt;
  const auto path = VeskPlatform::Bundle::main()->pathForResource("davar_" + *channel + "_info", "plist");
  if (!path) return std::nullopt;
  const auto bytes = VeskPlatform::FileIO::readFile(*path);
  if (!bytes) return std::nullopt;
  const auto dict = VeskPlatform::PropertyList::parse(*bytes);
  if (!dict || !dict->is_object()) return std::nullopt;
  const auto it = dict->find(*key);
  // A null entry counts as missing. Strings are returned as they are; other values become their
  // JSON text, so the number 12 gives "12" and true gives "true".
  if (it == dict->end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

std::optional<std::string> SdkBiUtils::channelIDFromInfoPlist() {
  return infoPlistValueForKey(std::string("davar_channelid"));
}

// The bundle's own setting wins; the channel's list is opened only when that is missing, and under
// another key name. The app key and the data address follow the same order.
std::optional<std::string> SdkBiUtils::sdkAppIDFromInfoPlist() {
  if (auto appId = infoPlistValueForKey(std::string("davar_sdkAppid"))) return appId;
  return infoPlistValueForNewKey(std::string("davarAppId"));
}

std::optional<std::string> SdkBiUtils::sdkAppKeyFromInfoPlist() {
  if (auto appKey = infoPlistValueForKey(std::string("davar_sdkAppkey"))) return appKey;
  DAVAR_LOG("will use new key...");
  return infoPlistValueForNewKey(std::string("davarAppKey"));
}

std::optional<std::string> SdkBiUtils::dataUrlFromInfoPlist() {
  auto url = infoPlistValueForKey(std::string("QjDataUrl"));
  if (!url) url = infoPlistValueForNewKey(std::string("davarDataUrl"));
  DAVAR_LOG("dataUrl is.." + orNull(url));
  return url;
}

bool SdkBiUtils::isLoopbackHost(const std::string& host) {
  return VeskPlatform::ServerAddress::isLoopbackHost(host);
}

bool SdkBiUtils::isAcceptedServerAddress(const std::string& url) {
  return VeskPlatform::ServerAddress::isAccepted(url);
}

// ---------------------------------------------------------------- device facts

std::optional<std::string> SdkBiUtils::deviceId() {
  auto id = VeskPlatform::Device::vendorIdentifier();
  DAVAR_LOG("use QJ deviceId..." + orNull(id));
  return id;
}

// The same vendor identifier as deviceId() returns; only the log line differs.
std::optional<std::string> SdkBiUtils::idfv() {
  auto id = VeskPlatform::Device::vendorIdentifier();
  DAVAR_LOG("get idfv..." + orNull(id));
  return id;
}

std::string SdkBiUtils::networkTypeFromStatusBar() {
  // There is no status bar to read here: an interface that is up, is not the loopback and has an
  // IPv4 address counts as the device's Wi-Fi; nothing else is known.
  const auto addresses = getIPAddresses();
  if (addresses) {
    for (const auto& [key, value] : *addresses) {
      // The length test comes first so that size() - 5 can't wrap around and some interface name
      // stands before the suffix. rfind(..., 0) matches only at the start: "eth0/ipv4" counts,
      // "lo/ipv4" does not.
      if (key.size() > 5 && key.compare(key.size() - 5, 5, "/ipv4") == 0 && key.rfind("lo", 0) != 0)
        return "wifi";
    }
  }
  return "unknown";
}

// Maps "<interface>/ipv4" and "<interface>/ipv6" to the address as text. The system lists one
// entry per address, so when an interface has several of one family the last one listed stays. No
// value means that the query failed or that nothing was found; callers never get an empty map.
std::optional<std::map<std::string, std::string>> SdkBiUtils::getIPAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::map<std::string, std::string> out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // An interface may come without an address, so the null test has to precede any look at the
    // address family below.
    if (!it->ifa_addr || !(it->ifa_flags & IFF_UP) || !it->ifa_name) continue;
    // INET6_ADDRSTRLEN is enough for the longer of the two text forms, so one buffer serves both
    // branches.
    char text[INET6_ADDRSTRLEN] = {};
    if (it->ifa_addr->sa_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text))
        out[std::string(it->ifa_name) + "/ipv4"] = text;
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      if (inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text))
        out[std::string(it->ifa_name) + "/ipv6"] = text;
    }
  }
  // The list belongs to this function. Names and addresses were copied into strings, so nothing in
  // `out` points into it.
  freeifaddrs(list);
  if (out.empty()) return std::nullopt;
  return out;
}

// Tries six keys in order and stops at the first whose value isValidatIP() accepts. That check
// knows dotted IPv4 only, so an IPv6 value doesn't end the search. With preferIPv4 and only
// "en0/ipv4" present, the two utun0 keys miss and the third key ends it.
std::string SdkBiUtils::chooseIPAddress(
    const std::optional<std::map<std::string, std::string>>& addresses, bool preferIPv4) {
  static const char* const v4First[] = {"utun0/ipv4", "utun0/ipv6", "en0/ipv4",
                                        "en0/ipv6",   "pdp_ip0/ipv4", "pdp_ip0/ipv6"};
  static const char* const v6First[] = {"utun0/ipv6", "utun0/ipv4", "en0/ipv6",
                                        "en0/ipv4",   "pdp_ip0/ipv6", "pdp_ip0/ipv4"};
  std::optional<std::string> candidate;
  for (const char* key : preferIPv4 ? v4First : v6First) {
    candidate.reset();
    if (addresses) {
      const auto it = addresses->find(key);
      if (it != addresses->end()) candidate = it->second;
    }
    if (isValidatIP(candidate)) break;
  }
  return candidate ? *candidate : "0.0.0.0";
}

std::string SdkBiUtils::getIPAddress(bool preferIPv4) {
  // Read once, so the logged list and the chosen address come from the same snapshot.
  const auto addresses = getIPAddresses();
  // Addresses are device facts the upload header carries anyway (no message contents).
  std::string line = "addresses: {";
  if (addresses) {
    for (const auto& [key, value] : *addresses) line += " " + key + " = " + value + ";";
  }
  VeskPlatform::OSLog("DavarData", "client").write(VeskPlatform::OSLogType::defaultType, line + " }");
  return chooseIPAddress(addresses, preferIPv4);
}

bool SdkBiUtils::isValidatIP(const std::optional<std::string>& text) {
  // Four dot-separated decimal numbers from 0 to 255, one to three digits each (leading zeros
  // allowed), and nothing else.
  if (!text || text->empty()) return false;
  int parts = 0;
  std::size_t i = 0;
  const std::string& t = *text;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    // Stops after four digits: enough to notice that a number is too long, and few enough that
    // `value` can't overflow (at most 9999). "1234" is read whole and then refused for having more
    // than three digits.
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && digits < 4) {
      value = value * 10 + (t[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    // The fourth number must end the text, so "1.2.3.4.5" fails here, with the index still on a
    // dot.
    if (++parts == 4) return i == t.size();
    if (i >= t.size() || t[i] != '.') return false;
    ++i;
  }
}

// A fixed text; no interface is asked.
std::optional<std::string> SdkBiUtils::macAddress() { return std::string("020000000000"); }

// Scales to GHz with one decimal: 2400000000 gives "2.4GHZ". Zero, which cpuFreqFromFile() passes
// when it can't read a value, gives "0.0GHZ".
std::string SdkBiUtils::cpuFreqFromHertz(std::int64_t hertz) {
  float value = static_cast<float>(hertz);
  value = value / 1000.0f / 1000.0f / 1000.0f;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
  DAVAR_LOG(std::string("CPU Frequency = ") + text + " G hz\n");
  return std::string(text) + "GHZ";
}

std::string SdkBiUtils::cpuFreq() {
  // The highest frequency of the first processor, in kHz.
  return cpuFreqFromFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
}

std::string SdkBiUtils::cpuFreqFromFile(const std::string& path) {
  std::int64_t hertz = 0;
  std::ifstream in(path);
  long long kilohertz = 0;
  // A missing file, text that is not a number, and zero or negative values all take the other
  // branch and leave `hertz` at 0. The file counts in kHz, hence the factor: 2400000 becomes
  // 2400000000.
  if (in >> kilohertz && kilohertz > 0) {
    hertz = kilohertz * 1000;
  } else {
    // On the SDK's console, which the game may point elsewhere or turn off, never straight to
    // standard error.
    const int error = in.is_open() ? EINVAL : ENOENT;
    VeskPlatform::OSLog::print(std::string("getting cpu frequency failed.: ") +
                               std::strerror(error));
  }
  return cpuFreqFromHertz(hertz);
}

std::string SdkBiUtils::totalMemory() {
  // Never destroyed: reports are built on the client's threads, also while the process exits.
  static const VeskPlatform::NeverDestroyed<const std::string> text([] {
    // Runs on the first call only. sysconf() returns -1 for a value it doesn't know, which leads
    // to "0.0 GB". The factors become double before they are multiplied, so the product can't
    // overflow a long: 2097152 pages of 4096 bytes give "8.0 GB".
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    double bytes = pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 0;
    const double gib = bytes * (1.0 / 1024) * (1.0 / 1024) * (1.0 / 1024);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f GB", gib);
    return std::string(buffer);
  }());
  return *text;
}

// Width, then height, each rounded to the nearest whole number: 375 by 667 gives "375*667".
std::string SdkBiUtils::screenSize() {
  const auto bounds = VeskPlatform::UIScreen::mainBounds();
  return std::to_string(static_cast<long>(std::lround(bounds.width))) + "*" +
         std::to_string(static_cast<long>(std::lround(bounds.height)));
}

// Taken from the first preferred language alone. If its tag names no region, as "fr" does, the
// result is no value and the remaining languages are not tried.
std::optional<std::string> SdkBiUtils::countryCode() {
  const auto facts = VeskPlatform::Device::current();
  if (facts.preferredLanguages.empty()) return std::nullopt;
  return regionOf(facts.preferredLanguages.front());
}

std::optional<std::string> SdkBiUtils::appVersion() {
  return infoPlistValueForKey(std::string("CFBundleShortVersionString"));
}

std::optional<std::string> SdkBiUtils::buildVersion() {
  return infoPlistValueForKey(std::string("CFBundleVersion"));
}

std::string SdkBiUtils::systemVersion() { return VeskPlatform::Device::current().systemVersion; }

// Compares whole identifiers. One that isn't in the table comes back unchanged, so a device
// without a row here is still reported by its identifier.
std::string SdkBiUtils::deviceModelName(const std::string& identifier) {
  for (const auto& row : kModels) {
    if (identifier == row.identifier) return row.name;
  }
  return identifier;
}

std::string SdkBiUtils::getCurrentDeviceModel() {
  return deviceModelName(VeskPlatform::Device::current().machine);
}

std::optional<std::string> SdkBiUtils::language() {
  const auto facts = VeskPlatform::Device::current();
  if (facts.preferredLanguages.empty()) return std::nullopt;
  return facts.preferredLanguages.front();
}

// The whole first language tag with '_' for '-', not just the country: "zh-Hans-CN" gives
// "zh_Hans_CN". Use countryCode() for the region by itself.
std::string SdkBiUtils::currentCountry() {
  const auto facts = VeskPlatform::Device::current();
  if (facts.preferredLanguages.empty()) return "en_US";
  std::string id = facts.preferredLanguages.front();
  for (auto& c : id)
    if (c == '-') c = '_';
  return id;
}

// Returns the machine's host name, or an empty text if it can't be read; the system's version
// comes from systemVersion().
std::string SdkBiUtils::osVersion() {
  char name[256] = {};
  // One byte less than the zero-filled buffer, so the text stays terminated even if a long name is
  // cut without a terminator.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::optional<std::string> SdkBiUtils::carrier() { return std::nullopt; }

// The map is sorted by key, so with several interfaces the first by name wins: "en0" before
// "eth0". The test is the one in networkTypeFromStatusBar(), so the same interfaces give an
// address here exactly when they give "wifi" there.
std::optional<std::string> SdkBiUtils::localIPAddress() {
  const auto addresses = getIPAddresses();
  if (!addresses) return std::nullopt;
  for (const auto& [key, value] : *addresses) {
    if (key.size() > 5 && key.compare(key.size() - 5, 5, "/ipv4") == 0 && key.rfind("lo", 0) != 0)
      return value;
  }
  return std::nullopt;
}

// Asks three sources in turn: the TZ variable, /etc/timezone, then the target of the
// /etc/localtime link. Each one that is missing or empty passes on to the next, and "UTC" is the
// last resort.
std::string SdkBiUtils::timeZoneIdentifier() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    // POSIX lets TZ start with a colon, and it may hold a path. Both are stripped, 9 being the
    // length of "zoneinfo/": ":/usr/share/zoneinfo/Europe/Paris" gives "Europe/Paris". A value
    // without that part is returned as it stands.
    std::string zone = tz[0] == ':' ? tz + 1 : tz;
    const auto pos = zone.find("zoneinfo/");
    if (pos != std::string::npos) zone = zone.substr(pos + 9);
    if (!zone.empty()) return zone;
  }
  if (std::ifstream in("/etc/timezone"); in) {
    std::string zone;
    if (std::getline(in, zone) && !zone.empty()) return zone;
  }
  char target[512] = {};
  // readlink() adds no terminator, so the text is built from the returned length. If the file is
  // not a link the call fails and "UTC" is returned.
  const ssize_t n = readlink("/etc/localtime", target, sizeof target - 1);
  if (n > 0) {
    const std::string path(target, static_cast<std::size_t>(n));
    const auto pos = path.find("zoneinfo/");
    if (pos != std::string::npos) return path.substr(pos + 9);
  }
  return "UTC";
}

// ---------------------------------------------------------------- ids and time stamps

std::string SdkBiUtils::formatTime(std::chrono::system_clock::time_point time) {
  const auto sinceEpoch = time.time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  // duration_cast cuts toward zero, so a time 250 ms before 1970 gives 0 seconds and -250 here;
  // the step below turns that into -1 and 750.
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
  if (millis < 0) {  // before 1970: floor, so the milliseconds stay 0..999
    seconds -= std::chrono::seconds(1);
    millis += 1000;
  }
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  // The variant that fills the caller's own struct; localtime() shares one between threads. The
  // result is in the device's local time and carries no zone.
  localtime_r(&t, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return text;
}

// Reads the platform's current clock, not the system clock directly, so the stamps follow
// whichever clock is set.
std::string SdkBiUtils::currentTime() {
  return formatTime(VeskPlatform::Clock::current()->wallNow());
}

// Makes a new id of 32 capital letters on each call and keeps nothing; a caller that needs the
// same id again must hold on to it. currentBatchId() does the same with 32 digits.
std::string SdkBiUtils::currentSessionId() {
  std::string id = randomText('A', 26, 32);
  DAVAR_LOG("sessionId is changed to " + id);
  return id;
}

std::string SdkBiUtils::currentBatchId() {
  std::string id = randomText('0', 10, 32);
  DAVAR_LOG("currentBatchId is changed to " + id);
  return id;
}

std::string SdkBiUtils::randomUUID() {
  // Drawn as unsigned because the standard distribution is not defined for character types.
  std::uniform_int_distribution<unsigned> byte(0, 255);
  unsigned char b[16];
  for (auto& x : b) x = static_cast<unsigned char>(byte(randomEngine()));
  // Keeps the low four bits and sets the high ones: 0xAB becomes 0x4B. The next line fixes only
  // the top two bits, so 0xFF becomes 0xBF and that group starts with 8, 9, A or B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 1
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[b[i] >> 4];
    out += digits[b[i] & 0xF];
  }
  return out;
}

std::string SdkBiUtils::getUUID() { return randomUUID(); }

// ---------------------------------------------------------------- helpers

std::optional<std::string> SdkBiUtils::updateTarget(const std::optional<std::string>& target,
                                                    const std::optional<std::string>& object) {
  // Changes neither argument: the caller has to take the returned value. An empty `object` doesn't
  // replace `target`, which may itself be missing or empty.
  if (object && !object->empty()) return object;
  return target;
}

std::string SdkBiUtils::copyString(const std::optional<std::string>& text) {
  return text && !text->empty() ? *text : std::string();
}

std::string SdkBiUtils::jsonDataWithDict(const std::optional<nlohmann::json>& dict,
                                         const std::string& defaultValue) {
  // Only a missing or null value gives the default; an empty object gives "{}".
  if (!dict || dict->is_null()) return defaultValue;
  // Indented by two spaces, with non-ASCII text left as it is. The `replace` handler puts a
  // replacement character for invalid UTF-8, where the default handler would throw.
  return dict->dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool SdkBiUtils::isEmptyString(const std::optional<std::string>& text) { return !text || text->empty(); }

bool SdkBiUtils::isNull(const std::optional<nlohmann::json>& value) {
  if (!value || value->is_null()) {
    DAVAR_LOG("is null object");
    return true;
  }
  return false;
}

void SdkBiUtils::setDictValue(nlohmann::json* dict, const std::optional<nlohmann::json>& value,
                              const std::string& key) {
  // On a JSON value that is not an object, indexing by key would throw, or turn a null into an
  // object; such a target is left alone. A missing value writes nothing, but a JSON null is stored
  // and replaces what was there.
  if (!dict || !value || !dict->is_object()) return;
  (*dict)[key] = *value;
}

// ---------------------------------------------------------------- digests and ciphers

std::string SdkBiUtils::md5Digest(const std::string& text) {
  // Sized for the longest digest OpenSSL offers; MD5 fills 16 bytes, so the result has 32 digits.
  // An empty result means that the digest failed, since even an empty text has one.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) return "";
  return hexLower(digest, length);
}

std::string SdkBiUtils::HMACSHA1WithData(const std::optional<std::string>& data, const std::string& key) {
  // Missing data gives an empty result, while empty data is still signed and gives the usual 40
  // digits.
  if (!data) return "";
  unsigned char mac[EVP_MAX_MD_SIZE];
  std::size_t length = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), key.size(),
                 reinterpret_cast<const unsigned char*>(data->data()), data->size(), mac, sizeof mac,
                 &length))
    return "";
  return hexLower(mac, length);
}

std::string SdkBiUtils::hmacSha1(const std::string& key, const std::string& text) {
  // Both are read as zero-terminated texts. The signed text may be message content: only its
  // length is logged.
  const std::string k(key.c_str());
  // Building from c_str() ends the text at its first zero byte, so anything after one is not
  // signed. Mind the order of arguments: key first here, data first in HMACSHA1WithData().
  const std::string t(text.c_str());
  DAVAR_LOG("apple before sign is..(" + std::to_string(t.size()) + " bytes)");
  std::string result = HMACSHA1WithData(t, k);
  DAVAR_LOG("apple after sign is.." + result);
  return result;
}

std::optional<std::string> SdkBiUtils::encryptModeDES(const std::string& data, const std::string& key) {
  return encryptDES(data, key, 3);
}

// The unnamed number has no effect; encryptModeDES() passes 3, and any other would give the same
// result. The result is raw bytes, not printable text.
std::optional<std::string> SdkBiUtils::encryptDES(const std::string& data, const std::string& key, int) {
  if (key.size() < 8) return std::nullopt;
  // DES takes exactly 8 key bytes, so only the first 8 of a longer key count, and decryptModeDES()
  // cuts its key the same way. ECB uses no IV, hence the null.
  auto out = runCipher(legacyCiphers().desEcb, true, key.substr(0, 8), nullptr, data);
  if (out) DAVAR_LOG("SUCCESS");
  return out;
}

std::optional<std::string> SdkBiUtils::decryptModeDES(const std::string& data, const std::string& key) {
  if (key.size() < 8) return std::nullopt;
  return runCipher(legacyCiphers().desEcb, false, key.substr(0, 8), nullptr, data);
}

std::string SdkBiUtils::AESKeyForPassword(const std::string& password) {
  // Given its full size up front because OpenSSL writes straight into it. The fixed salt and round
  // count make the same password always lead to the same key, and the derivation is repeated on
  // each call.
  std::string key(static_cast<std::size_t>(kAlgorithmKeySize), '\0');
  if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), kAesSalt,
                             sizeof kAesSalt, kPBKDFRounds, kAlgorithmKeySize,
                             reinterpret_cast<unsigned char*>(key.data())) != 1)
    return "";
  return key;
}

std::optional<std::string> SdkBiUtils::AES256EncryptWithPlainText(const std::string& data,
                                                                  const std::string& password) {
  const std::string key = AESKeyForPassword(password);
  // AESKeyForPassword() reports failure as an empty key. It has to be caught here, because
  // runCipher() would read past the end of a short one.
  if (key.size() != static_cast<std::size_t>(kAlgorithmKeySize)) return std::nullopt;
  return runCipher(EVP_aes_256_cbc(), true, key, kAesIv, data);
}

// The id comes first and the built-in constant follows with no separator; another order gives
// another key. The result is 32 lower-case digits, or empty if the digest fails.
std::string SdkBiUtils::uploadKeyForAppId(const std::string& appId) {
  return md5Digest(appId + BuildSettings::kUploadConstant);
}

}  // namespace DavarData
