/*
 * Exercises the helpers of SdkBiUtils by their results. The plain tests need no app around them;
 * those on the fixture write an app's Info.plist and bundle files first, and the lookups then read
 * what was last written, so the order of writes and checks matters. Several tests change state the
 * whole process shares (the time zone, the system log's descriptor and observer, the screen
 * bounds). Digests and ciphers are compared with a separate reference implementation or with
 * published values, so an error made in both directions cannot hide itself.
 */
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "DavarBuildSettings.h"
#include "DavarDataInternal/SdkBiUtils.h"
#include "davar/DavarTestSupport.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/PropertyList.h"
#include "platform/logging/OSLog.h"
#include "platform/uikit/UIScreen.h"
#include "support/ReferenceCrypto.h"

using DavarData::SdkBiUtils;
using namespace std::chrono_literals;

namespace {

class SdkBiUtilsTest : public DavarTesting::DavarTest {};

TEST(SdkBiUtilsTable, DottedIPv4AddressesAreAcceptedExactly) {
  const struct {
    std::optional<std::string> text;
    bool valid;
  } cases[] = {
      {"010.0.0.255", true}, {"192.168.1.1", true}, {"0.0.0.0", true},   {"255.255.255.255", true},
      {"256.1.1.1", false},  {"1.2.3", false},      {"", false},         {std::nullopt, false},
      {"1.2.3.4.5", false},  {"1.2.3.4 ", false},   {"a.b.c.d", false},  {"1234.1.1.1", false},
      {"fe80::1", false},    {"1.2.3.", false},     {".1.2.3", false},   {"1..2.3", false},
      {"0001.1.1.1", false}, {"001.002.003.004", true}, {"+1.2.3.4", false}, {"1.2.3.4\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SdkBiUtils::isValidatIP(c.text), c.valid) << c.text.value_or("<none>");
}

// An identifier the table lacks comes back unchanged, as "iPhone15,2" does, so a newer device is
// still reported by something recognisable. The empty string follows the same rule.
TEST(SdkBiUtilsTable, DeviceModelNamesFollowTheTableAndKeepUnknownIdentifiers) {
  const std::pair<const char*, const char*> cases[] = {
      {"iPhone1,1", "iPhone 2G (A1203)"},   {"iPhone3,2", "iPhone 4 (A1332)"},
      {"iPhone3,3", "iPhone 4 (A1349)"},    {"iPhone4,1", "iPhone 4S (A1387/A1431)"},
      {"iPhone9,3", "iPhone 7"},            {"iPhone10,6", "iPhone X"},
      {"iPhone11,4", "iPhone XS Max"},      {"iPhone12,8", "iPhone SE2"},
      {"iPhone14,3", "iPhone 13 Pro Max"},  {"iPhone14,4", "iPhone 13 mini"},
      {"iPod5,1", "iPod Touch 5G (A1421/A1509)"}, {"iPod7,1", "iPod touch 6G (A1574)"},
      {"iPad2,4", "iPad 2 (A1395+New Chip)"}, {"iPad2,5", "iPad Mini 1G (A1432)"},
      {"iPad4,1", "iPad Air (A1474)"},      {"iPad4,8", "iPad mini 3"},
      {"iPad5,2", "iPad mini 4"},           {"iPad5,4", "iPad Air 2"},
      {"x86_64", "iPhone Simulator"},       {"i386", "iPhone Simulator"},
      {"iPhone15,2", "iPhone15,2"},         {"", ""},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(SdkBiUtils::deviceModelName(id), name) << id;
}

TEST(SdkBiUtilsTable, TheAddressWalkPrefersTheVpnThenWifiThenCellular) {
  using Map = std::map<std::string, std::string>;
  const struct {
    std::optional<Map> addresses;
    bool preferIPv4;
    std::string expected;
  } cases[] = {
      {Map{{"en0/ipv4", "192.168.1.20"}}, true, "192.168.1.20"},
      {Map{{"en0/ipv4", "192.168.1.20"}, {"utun0/ipv4", "10.8.0.2"}}, true, "10.8.0.2"},
      {Map{{"pdp_ip0/ipv6", "2001:db8::1"}}, true, "2001:db8::1"},
      // Without the preference the walk ends on the cellular IPv4 key, which has nothing.
      {Map{{"pdp_ip0/ipv6", "2001:db8::1"}}, false, "0.0.0.0"},
      {Map{{"en0/ipv6", "fe80::1"}, {"pdp_ip0/ipv4", "10.1.1.1"}}, false, "10.1.1.1"},
      {Map{{"lo/ipv4", "127.0.0.1"}}, true, "0.0.0.0"},
      {std::nullopt, true, "0.0.0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(SdkBiUtils::chooseIPAddress(c.addresses, c.preferIPv4), c.expected);
}

TEST(SdkBiUtilsTable, TextHelpers) {
  // The second value replaces the first only when it has text; empty and absent both keep the
  // first. With no first value the result stays absent and does not turn into "".
  EXPECT_EQ(SdkBiUtils::updateTarget(std::string("2.0.0"), std::string("")), "2.0.0");
  EXPECT_EQ(SdkBiUtils::updateTarget(std::string("2.0.0"), std::nullopt), "2.0.0");
  EXPECT_EQ(SdkBiUtils::updateTarget(std::string("2.0.0"), std::string("3.1.6")), "3.1.6");
  EXPECT_EQ(SdkBiUtils::updateTarget(std::nullopt, std::string("")), std::nullopt);
  EXPECT_EQ(SdkBiUtils::copyString(std::nullopt), "");
  EXPECT_EQ(SdkBiUtils::copyString(std::string("x")), "x");
  EXPECT_TRUE(SdkBiUtils::isEmptyString(std::nullopt));
  EXPECT_TRUE(SdkBiUtils::isEmptyString(std::string()));
  EXPECT_FALSE(SdkBiUtils::isEmptyString(std::string(" ")));
  EXPECT_TRUE(SdkBiUtils::isNull(std::nullopt));
  EXPECT_TRUE(SdkBiUtils::isNull(nlohmann::json(nullptr)));
  // Absent and JSON null count as null, but a JSON zero is a real value.
  EXPECT_FALSE(SdkBiUtils::isNull(nlohmann::json(0)));

  nlohmann::json dict = {{"a", "1"}};
  // An absent value leaves the entry already under "a" as it was, neither erased nor set to null.
  // The call with no dictionary must simply do nothing.
  SdkBiUtils::setDictValue(&dict, std::nullopt, "a");
  SdkBiUtils::setDictValue(&dict, nlohmann::json("2"), "b");
  SdkBiUtils::setDictValue(nullptr, nlohmann::json("3"), "c");
  EXPECT_EQ(dict, (nlohmann::json{{"a", "1"}, {"b", "2"}}));

  EXPECT_EQ(SdkBiUtils::jsonDataWithDict(std::nullopt, ""), "");
  // The text must span lines, but it is compared after parsing, so key order and indentation are
  // free to change.
  const std::string pretty = SdkBiUtils::jsonDataWithDict(nlohmann::json{{"sdkVersion", "2.6.18"}, {"qjVersion", "3.1.6"}}, "");
  EXPECT_NE(pretty.find('\n'), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(pretty), (nlohmann::json{{"sdkVersion", "2.6.18"}, {"qjVersion", "3.1.6"}}));
}

TEST(SdkBiUtilsTable, TimeStampsCarryTheRealMilliseconds) {
  // The expected texts are in UTC while formatTime follows the process's zone; tzset makes the C
  // library take up the changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  using namespace std::chrono;
  // 1717171717 seconds after the epoch is 2024-05-31 16:08:37 UTC.
  const auto base = system_clock::time_point(seconds(1717171717));
  EXPECT_EQ(SdkBiUtils::formatTime(base + milliseconds(500)), "2024-05-31 16:08:37.500");
  EXPECT_EQ(SdkBiUtils::formatTime(base + milliseconds(9)), "2024-05-31 16:08:37.009");
  // Fractions of a millisecond are cut off: 999999 microseconds give .999, where rounding would
  // give 1000 and spill into the next second. The 9 ms case above shows the padding to three
  // digits.
  EXPECT_EQ(SdkBiUtils::formatTime(base + microseconds(999999)), "2024-05-31 16:08:37.999");
  EXPECT_EQ(SdkBiUtils::formatTime(base), "2024-05-31 16:08:37.000");
}

TEST(SdkBiUtilsTable, IdsHaveTheirAlphabetsAndLengthsAndDiffer) {
  std::set<std::string> seen;
  // Repeated rounds catch a generator that returns the same id on successive calls. All three
  // kinds go into one set, which drops duplicates, so 50 rounds of 3 ids must leave 150 entries.
  for (int i = 0; i < 50; ++i) {
    const auto s = SdkBiUtils::currentSessionId(), b = SdkBiUtils::currentBatchId(), u = SdkBiUtils::randomUUID();
    EXPECT_TRUE(DavarTesting::hasShape(s, std::string(32, 'A'))) << s;
    EXPECT_TRUE(DavarTesting::hasShape(b, std::string(32, '9'))) << b;
    EXPECT_TRUE(DavarTesting::hasShape(u, "XXXXXXXX-XXXX-4XXX-XXXX-XXXXXXXXXXXX")) << u;
    // Index 19 opens the fourth group: 8 + 1 + 4 + 1 + 4 + 1 characters come before it. A random
    // UUID has 8, 9, A or B there, and its version digit 4 at index 14, which the shape above
    // fixes.
    EXPECT_NE(std::string("89AB").find(u.at(19)), std::string::npos) << u;  // the variant
    seen.insert(s);
    seen.insert(b);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 150u);
}

TEST(SdkBiUtilsTable, FixedAndFormattedDeviceFacts) {
  EXPECT_EQ(SdkBiUtils::macAddress(), "020000000000");
  EXPECT_EQ(SdkBiUtils::cpuFreqFromHertz(0), "0.0GHZ");
  // Hertz divided by 1,000,000,000 with one decimal: 2400000000 becomes "2.4GHZ".
  EXPECT_EQ(SdkBiUtils::cpuFreqFromHertz(2400000000LL), "2.4GHZ");
  const std::string memory = SdkBiUtils::totalMemory();
  // The figure depends on the machine running the test, so only the last six characters are
  // checked. The size has to be asserted first, since size() - 6 would wrap round on a shorter
  // string and substr would throw.
  ASSERT_GE(memory.size(), 6u);
  EXPECT_TRUE(DavarTesting::hasShape(memory.substr(memory.size() - 6), "9.9 GB")) << memory;
  const std::string cpu = SdkBiUtils::cpuFreq();
  ASSERT_GE(cpu.size(), 6u);
  EXPECT_TRUE(DavarTesting::hasShape(cpu.substr(cpu.size() - 6), "9.9GHZ")) << cpu;
}

// A frequency that cannot be read is 0, and the failure is a line on the SDK's console, which the
// game may point elsewhere: never on standard error past it.
TEST_F(SdkBiUtilsTest, AnUnreadableCpuFrequencyIsZeroAndSaidOnTheConsole) {
  const std::string folder = app->folder();
  const struct {
    const char* name;
    std::optional<std::string> file;  // nothing: no file
    std::string result, line;
  } cases[] = {
      {"missing", std::nullopt, "0.0GHZ",
       "getting cpu frequency failed.: No such file or directory\n"},
      {"not a number", "fast", "0.0GHZ", "getting cpu frequency failed.: Invalid argument\n"},
      {"zero", "0\n", "0.0GHZ", "getting cpu frequency failed.: Invalid argument\n"},
      {"kilohertz", "2400000\n", "2.4GHZ", ""},
  };
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With a non-blocking read end, a case that writes nothing to the console fails its check; a
  // blocking read would hang the test.
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The distance from the start of the array is the row's index, giving each row its own file,
    // cpu-0 to cpu-3. This works only because the loop takes each row by reference; a copy would
    // lie at an unrelated address.
    const std::string path = folder + "/cpu-" + std::to_string(&c - cases);
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // cpuFreqFromFile opens it. The file holds kilohertz: 2400000 stands for 2.4 GHz.
    if (c.file) std::ofstream(path) << *c.file;
    // The log is pointed at the pipe only around the call, while standard error is captured
    // separately, so a line that bypassed the log would show up in the capture.
    VeskPlatform::OSLog::setOutputDescriptor(fds[1]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SdkBiUtils::cpuFreqFromFile(path), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    VeskPlatform::OSLog::setOutputDescriptor(STDERR_FILENO);
    char buffer[512];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    // A read that finds nothing returns -1 and counts as empty text. The check below is a prefix
    // test; for the readable file the expected failure line is empty, so the console has to begin
    // directly with the client's own line.
    const std::string console = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    // The failure, then the client's own line on the frequency.
    EXPECT_EQ(console.rfind(c.line + "default [DavarData:client] DAVAR DATA\t(", 0), 0u) << console;
  }
  close(fds[0]);
  close(fds[1]);
}

TEST(SdkBiUtilsTable, DigestsMatchTheReference) {
  EXPECT_EQ(SdkBiUtils::md5Digest(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(SdkBiUtils::md5Digest("9001abc"), VeskTesting::Reference::md5Hex("9001abc"));
  // The two HMAC helpers take their arguments in opposite orders, data first here and key first in
  // hmacSha1, and must agree on the same digest.
  EXPECT_EQ(SdkBiUtils::HMACSHA1WithData(std::string("The quick brown fox jumps over the lazy dog"), "key"),
            "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9");
  // Absent data gives an empty string, not the HMAC of empty input.
  EXPECT_EQ(SdkBiUtils::HMACSHA1WithData(std::nullopt, "key"), "");
  EXPECT_EQ(SdkBiUtils::hmacSha1("key", "The quick brown fox jumps over the lazy dog"),
            "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9");
  // The upload key: MD5 of the app id followed by the build's upload constant.
  EXPECT_EQ(SdkBiUtils::uploadKeyForAppId("9001"),
            VeskTesting::Reference::md5Hex(std::string("9001") + DavarData::BuildSettings::kUploadConstant));
  EXPECT_EQ(std::string(DavarData::BuildSettings::kUploadConstant).size(), 32u);
}

TEST(SdkBiUtilsTable, DesPadsToWholeBlocksAndDecryptsWithTheReference) {
  const std::string key = SdkBiUtils::uploadKeyForAppId("9001");
  // The lengths sit on both sides of the 8-byte block edge. Padding is added even when the text
  // already fills its blocks: 7 bytes become 8, 8 become 16, and 1000 become 1008.
  for (const std::size_t length : {0u, 1u, 7u, 8u, 13u, 16u, 1000u}) {
    const std::string plain(length, 'x');
    const auto cipher = SdkBiUtils::encryptDES(plain, key, 0);
    ASSERT_TRUE(cipher) << length;
    EXPECT_EQ(cipher->size(), (length / 8 + 1) * 8) << length;
    // The reference gets just the first 8 characters of the key, while decryptModeDES gets the
    // full text and has to shorten it itself.
    EXPECT_EQ(DavarTesting::referenceDesDecrypt(*cipher, key.substr(0, 8)), plain);
    EXPECT_EQ(SdkBiUtils::decryptModeDES(*cipher, key), plain);
  }
  // Only the first 8 bytes of the key text count.
  EXPECT_EQ(SdkBiUtils::encryptModeDES("abc", "12345678zzzz"), SdkBiUtils::encryptModeDES("abc", "12345678"));
  // A key text under 8 bytes yields no result; it is not padded out.
  EXPECT_FALSE(SdkBiUtils::encryptModeDES("abc", "short"));
  // The AES helper: a 32-byte key, whole 16-byte blocks.
  EXPECT_EQ(SdkBiUtils::AESKeyForPassword("pw").size(), 32u);
  // 16 bytes fill one block exactly, so the padding adds a second and the result is 32 bytes.
  EXPECT_EQ(SdkBiUtils::AES256EncryptWithPlainText("0123456789abcdef", "pw")->size(), 32u);
}

TEST_F(SdkBiUtilsTest, SettingsComeFromInfoPlistThenFromTheChannelsOwnFile) {
  // The file's name is built from the channel id in Info.plist: "davar_", the channel,
  // "_info.plist". Its keys are spelled differently from those in Info.plist, davarAppId here
  // against davar_sdkAppid there.
  app->writeBundleFile("davar_rez_aduzirer_info.plist",
                       VeskPlatform::PropertyList::toXml({{"davarAppId", "7002"},
                                                          {"davarAppKey", "k-7002"},
                                                          {"davarDataUrl", "http://127.0.0.1:1/x"}}));
  EXPECT_EQ(SdkBiUtils::channelIDFromInfoPlist(), "rez_aduzirer");
  EXPECT_EQ(SdkBiUtils::sdkAppIDFromInfoPlist(), "9001");  // Info.plist wins
  EXPECT_EQ(SdkBiUtils::sdkAppKeyFromInfoPlist(), "k-7002");  // only in the channel's file
  EXPECT_EQ(SdkBiUtils::dataUrlFromInfoPlist(), server.baseUrl());

  // Removing the two Info.plist entries uncovers the values of the channel's file. The lookups
  // have to see the rewritten plist at once, so a value kept from the calls above would fail here.
  auto info = DavarTest::info(server.baseUrl());
  info.erase("davar_sdkAppid");
  info.erase("QjDataUrl");
  app->writeInfo(info);
  EXPECT_EQ(SdkBiUtils::sdkAppIDFromInfoPlist(), "7002");
  EXPECT_EQ(SdkBiUtils::dataUrlFromInfoPlist(), "http://127.0.0.1:1/x");
  EXPECT_EQ(SdkBiUtils::infoPlistValueForNewKey(std::string("missing")), std::nullopt);
  EXPECT_EQ(SdkBiUtils::infoPlistValueForNewKey(std::nullopt), std::nullopt);

  // Without a channel id no file name can be formed, so the app id is absent although the
  // channel's file is still in the bundle.
  info.erase("davar_channelid");
  app->writeInfo(info);
  EXPECT_EQ(SdkBiUtils::sdkAppIDFromInfoPlist(), std::nullopt);
}

TEST_F(SdkBiUtilsTest, AChannelNamesASettingsFileOnlyWhenItIsAPlainName) {
  // A file the channel could reach by climbing out of the bundle.
  app->writeBundleFile("davar_x/../../outside_info.plist",
                       VeskPlatform::PropertyList::toXml({{"davarAppId", "evil"}}));
  app->writeBundleFile("davar_ok_info.plist", VeskPlatform::PropertyList::toXml({{"davarAppId", "1"}}));
  // This is the path the channel "a/b" would lead to. Since the file exists, only the check on the
  // name can keep its app id "2" from being returned.
  app->writeBundleFile("davar_a/b_info.plist", VeskPlatform::PropertyList::toXml({{"davarAppId", "2"}}));
  // "." and ".." are accepted because the prefix and suffix turn them into ordinary names such as
  // "davar_.._info.plist". Separators, spaces, non-ASCII bytes and the empty name are refused.
  const struct {
    std::string channel;
    bool safe;
  } cases[] = {{"ok", true},        {"rez_aduzirer", true}, {"v1.2-beta_3", true}, {"a/b", false},
               {"..", true},        {".", true},           {"", false},           {"x/../../outside", false},
               {"caf\xc3\xa9", false}, {"a b", false},      {"a\\b", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(SdkBiUtils::isSafeFileNameComponent(c.channel), c.safe) << c.channel;
    auto info = DavarTest::info(server.baseUrl());
    // Info.plist would win over the channel's file, so its own app id has to go for the file to
    // decide the result.
    info.erase("davar_sdkAppid");
    info["davar_channelid"] = c.channel;
    app->writeInfo(info);
    const auto appId = SdkBiUtils::sdkAppIDFromInfoPlist();
    if (c.channel == "ok") {
      EXPECT_EQ(appId, "1");
    } else {
      // Refused names end here, and so do accepted ones such as "v1.2-beta_3" for which this test
      // wrote no file.
      EXPECT_EQ(appId, std::nullopt) << c.channel;
    }
  }
}

TEST_F(SdkBiUtilsTest, DeviceFactsComeFromThePlatform) {
  EXPECT_EQ(SdkBiUtils::deviceId(), "6B29FC40-CA47-1067-B31D-00DD010662DA");
  EXPECT_EQ(SdkBiUtils::idfv(), "6B29FC40-CA47-1067-B31D-00DD010662DA");
  EXPECT_EQ(SdkBiUtils::getCurrentDeviceModel(), "iPhone 13 Pro Max");
  EXPECT_EQ(SdkBiUtils::countryCode(), "CN");
  EXPECT_EQ(SdkBiUtils::language(), "zh-Hans-CN");
  EXPECT_EQ(SdkBiUtils::appVersion(), "1.4.0");
  EXPECT_EQ(SdkBiUtils::buildVersion(), "140");
  EXPECT_EQ(SdkBiUtils::systemVersion(), "16.1");
  // Each side is rounded to the nearest whole number: 390.4 becomes 390 and 844.6 becomes 845.
  VeskPlatform::UIScreen::setMainBounds({390.4, 844.6});
  EXPECT_EQ(SdkBiUtils::screenSize(), "390*845");
}

TEST_F(SdkBiUtilsTest, LogLinesCarryThePrefixAndNeverTheKey) {
  std::vector<std::string> lines;
  std::mutex m;
  // The observer holds references to the local vector and mutex, so it must be removed before they
  // go out of scope. The lock covers entries logged from another thread.
  VeskPlatform::OSLog::setObserver([&](const VeskPlatform::OSLog::Entry& e) {
    std::lock_guard<std::mutex> lock(m);
    lines.push_back(e.text);
  });
  const std::string key = SdkBiUtils::uploadKeyForAppId("9001");
  (void)SdkBiUtils::encryptModeDES("body", key);
  (void)SdkBiUtils::sdkAppKeyFromInfoPlist();
  (void)SdkBiUtils::currentSessionId();
  VeskPlatform::OSLog::setObserver(nullptr);
  // With no lines the loop below would pass without checking anything.
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_EQ(line.rfind("DAVAR DATA\t(SdkBiUtils.cpp:", 0), 0u) << line;
    // The key was derived while the observer was already in place, so lines logged by the
    // derivation itself are covered as well as those of the encryption.
    EXPECT_EQ(line.find(key), std::string::npos);
    EXPECT_EQ(line.find(DavarData::BuildSettings::kUploadConstant), std::string::npos);
  }
}

}  // namespace
