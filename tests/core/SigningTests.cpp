/*
 * Checks the digest, encoding and signing helpers against known values and against results from
 * the Reference helpers. The signing tests follow one path: a dictionary becomes a sorted query
 * without its empty values, and that text is signed either with MD5, after the secret has been
 * appended, or with HMAC-SHA1 under the configured key. Signatures cover the unencoded query,
 * while the percent-encoded one is for sending. The device facts and the configuration are shared
 * by the whole process, so the Signing fixture sets and clears them around its tests.
 */
#include <gtest/gtest.h>

#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/OCTool.h"
#include "VeskAPI/StringExtensions.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/UtilSigning.h"
#include "platform/foundation/Device.h"
#include "platform/network/URLEncoding.h"
#include "support/NumberTexts.h"
#include "support/ReferenceCrypto.h"
#include "support/TestApp.h"
#include "testing/VeskDevKeys.h"

using namespace VeskAPI;
using nlohmann::json;
namespace Reference = VeskTesting::Reference;

namespace {

// The device facts are fixed so that the signed texts can be predicted. The configuration is left
// to each test, which calls loadConfig when it needs one.
class Signing : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    VeskPlatform::DeviceFacts facts;
    facts.machine = "iPhone15,2";
    facts.model = "iPhone";
    facts.systemName = "iOS";
    // The space is deliberate input: ClientInfoText expects it to be gone, as "17.2beta".
    facts.systemVersion = "17.2 beta";
    facts.vendorIdentifier = "VENDOR-ID";
    VeskPlatform::Device::setOverride(facts);
  }
  void TearDown() override {
    VeskPlatform::Device::clearOverride();
    // Without this, a configuration loaded by one test would still be there for
    // WithoutConfigurationSigningUsesEmptyValues.
    setConfigModel(nullptr);
  }
  static void loadConfig() {
    auto config = std::make_shared<ConfigModel>();
    // This id ends up as "app_id" in signedParams; the key below is the HMAC key used by
    // addHmacSign and hmacSignedQuery.
    config->sdk_app_id = "sdk-app-1";
    config->sdk_app_key = "hmac-key";
    setConfigModel(config);
  }
};

// A record rather than a dictionary: getSignStringWithDict has to accept it and sign the members
// that toJSON gives.
struct SignedRecord {
  std::string app_id;
  std::string plan_id;
  json toJSON() const { return {{"app_id", app_id}, {"plan_id", plan_id}}; }
};

}  // namespace

TEST(TextDigests, KnownVectors) {
  EXPECT_EQ(md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  const std::string data = "what do ya want for nothing?";
  // The algorithm argument decides the digest, whatever the function's name says: the same data
  // and key give three different results here.
  EXPECT_EQ(hmacSha1(data, CryptoAlgorithm::SHA1, "Jefe"),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_EQ(hmacSha1(data, CryptoAlgorithm::MD5, "Jefe"), "750c783e6ab0b503eaa86e310a5db738");
  EXPECT_EQ(hmacSha1(data, CryptoAlgorithm::SHA256, "Jefe"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // The result is hexadecimal, two characters for each digest byte: SHA1 has 20 bytes and so gives
  // 40 characters.
  for (auto algorithm : {CryptoAlgorithm::MD5, CryptoAlgorithm::SHA1, CryptoAlgorithm::SHA224,
                         CryptoAlgorithm::SHA256, CryptoAlgorithm::SHA384, CryptoAlgorithm::SHA512})
    EXPECT_EQ(hmacSha1("x", algorithm, "k").size(), 2 * digestLength(algorithm));

  // This is the Base64 of the 16 raw MD5 bytes, hence 24 characters, and not of their hexadecimal
  // text.
  EXPECT_EQ(OCTool::signEncode(std::string("123456")), "4QrcOUm6Wau+VuBX8g+IPg==");
  EXPECT_EQ(OCTool::signEncode(std::string("")), "");
  EXPECT_EQ(OCTool::signEncode(std::nullopt), std::nullopt);

  // These bytes produce "/" and "+", which shows the standard Base64 alphabet with padding and not
  // the URL-safe one.
  EXPECT_EQ(OCTool::base64EncodedStringWithNSData("\xFF"), "/w==");
  EXPECT_EQ(OCTool::base64EncodedStringWithNSData("\xFF\xEF"), "/+8=");
  EXPECT_EQ(OCTool::base64EncodedStringWithNSData("abc"), "YWJj");
  // The two encoders differ on empty input: this one gives no value, Util::base64Encoded gives an
  // empty text.
  EXPECT_EQ(OCTool::base64EncodedStringWithNSData(""), std::nullopt);
  EXPECT_EQ(Util::base64Encoded(""), "");
  // 100 bytes encode to 136 characters, longer than the 64 or 76 at which some encoders break
  // lines.
  EXPECT_EQ(Util::base64Encoded(std::string(100, 'a')).find('\n'), std::string::npos);
}

TEST(TextDigests, PercentEncoding) {
  // Only ASCII letters and digits pass unchanged; even "-._~", which many encoders leave alone, is
  // escaped. Text ends at the first NUL, so "ab\0cd" gives "ab". The length 5 is needed there, or
  // the std::string itself would already stop at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"AZaz09", "AZaz09"},
      {" ", "%20"},
      {"-._~", "%2D%2E%5F%7E"},
      {"+/=&?#%", "%2B%2F%3D%26%3F%23%25"},
      {"中", "%E4%B8%AD"},
      {std::string("ab\0cd", 5), "ab"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(urlEncode(text), encoded) << text;
}

TEST(TextDigests, WhitespaceDictAndHighlight) {
  EXPECT_TRUE(containsWhitespace("a b"));
  EXPECT_TRUE(containsWhitespace("a\tb"));
  EXPECT_TRUE(containsWhitespace("a\u3000b"));  // ideographic space
  EXPECT_TRUE(containsWhitespace("a\u00A0b"));  // no-break space
  EXPECT_FALSE(containsWhitespace("a\nb\r"));   // line breaks do not count
  EXPECT_FALSE(containsWhitespace("中文"));

  // Only a JSON object is accepted; an array or broken text gives no value.
  EXPECT_EQ(toDict(R"({"a":1})"), json({{"a", 1}}));
  EXPECT_FALSE(toDict("[1]").has_value());
  EXPECT_FALSE(toDict("{").has_value());

  VeskPlatform::UIColor red{1, 0, 0, 1};
  // The ranges follow the order of the requested phrases, not their order in the text, and a
  // phrase that does not occur adds none: three phrases, two ranges.
  auto text = addAttribute("同意《用户协议》和《隐私政策》",
                           {"《隐私政策》", "missing", "《用户协议》"}, red);
  EXPECT_EQ(text.string, "同意《用户协议》和《隐私政策》");
  ASSERT_EQ(text.foregroundColors.size(), 2u);
  // Location and length count UTF-8 bytes, as substr does, not characters.
  EXPECT_EQ(text.string.substr(text.foregroundColors[0].location, text.foregroundColors[0].length),
            "《隐私政策》");
  EXPECT_EQ(text.string.substr(text.foregroundColors[1].location, text.foregroundColors[1].length),
            "《用户协议》");
  EXPECT_EQ(text.foregroundColors[0].foregroundColor, red);
}

TEST(CanonicalQuery, OrdersRendersAndSkipsEmptyValues) {
  // Sorting is by byte value: capitals, then "_", then small letters, then "中". True and false
  // become 1 and 0, 2.50 becomes 2.5 and 3.0 becomes 3, while null and empty texts are left out.
  json dict{{"b", "2"},  {"A", "1"},   {"a", "x y"},     {"_x", "&="},
            {"e", ""},   {"n", -5},    {"f", 2.50},      {"w", 3.0},
            {"t", true}, {"F", false}, {"nul", nullptr}, {"arr", json::array({1})},
            {"中", "值"}};
  // Names and values are escaped one by one, so the joining "=" and "&" stay readable. The order
  // comes from the unescaped names: "%5Fx" would otherwise sort before "A".
  auto query = Util::serialStrWithDict(dict);
  // The array as the form sends it: "arr[]=1".
  EXPECT_EQ(query.serialStr, "A=1&F=0&_x=&=&a=x y&arr[]=1&b=2&f=2.5&n=-5&t=1&w=3&中=值");
  EXPECT_EQ(query.urlEncodeStr,
            "A=1&F=0&%5Fx=%26%3D&a=x%20y&arr%5B%5D=1&b=2&f=2%2E5&n=%2D5&t=1&w=3&%E4%B8%AD=%E5%80%BC");
  auto none = Util::serialStrWithDict(json{{"e", ""}});
  EXPECT_EQ(none.serialStr, "");
  EXPECT_EQ(none.urlEncodeStr, "");
}

// A number travels in one text, which the signature covers: the shortest plain decimal that reads
// back as the same number (a whole number without fractional part), at the top level and inside a
// nested object or array alike. The form body, read back as a server reads it, gives the very text
// that was signed.
TEST(CanonicalQuery, NumbersAreSignedInTheTextTheFormSends) {
  for (const auto& c : VeskTesting::kNumberTexts) {
    SCOPED_TRACE(c.literal);
    const json number = json::parse(c.literal);
    // Nested names are sorted too, "list" before "v", while array elements keep their own order.
    const json dict{{"amount", number},
                    {"nested", {{"v", number}, {"list", json::array({number, "x"})}}}};
    const std::string t = c.sent;
    const std::string expected =
        "amount=" + t + "&nested[list][]=" + t + "&nested[list][]=x&nested[v]=" + t;
    EXPECT_EQ(Util::serialStrWithDict(dict).serialStr, expected);
    EXPECT_EQ(Reference::canonicalQuery(Reference::formFields(VeskPlatform::formEncode(dict))),
              expected);
  }
}

TEST(CanonicalQuery, Md5SignatureOfDictionaryAndRecord) {
  const std::string secret = VeskTesting::kSigningSecret;
  // "empty" adds nothing to the signed text, which is why the record below, without such a member,
  // gets the same signature.
  json dict{{"plan_id", "7"}, {"app_id", "1001"}, {"empty", ""}};
  EXPECT_EQ(Util::getSignStringWithDict(dict),
            Reference::md5Hex("app_id=1001&plan_id=7&" + secret));
  EXPECT_EQ(Util::getSignStringWithDict(SignedRecord{"1001", "7"}),
            Util::getSignStringWithDict(dict));
  // Guards against a signature that ignores the record's contents.
  EXPECT_NE(Util::getSignStringWithDict(SignedRecord{"1001", "8"}),
            Util::getSignStringWithDict(dict));
}

TEST_F(Signing, HmacSignatureUsesConfiguredKeyAndIgnoresOldSign) {
  loadConfig();
  // The old "sign" is dropped before signing here; signedParams, in contrast, signs over it.
  json dict{{"b", "2"}, {"a", "x y"}, {"sign", "stale"}};
  std::string expected = Reference::hmacSha1Hex("hmac-key", "a=x y&b=2");
  json withSign = Util::addHmacSign(dict);
  EXPECT_EQ(withSign, json({{"a", "x y"}, {"b", "2"}, {"sign", expected}}));
  // The query carries "x%20y", yet the signature was made over "x y".
  EXPECT_EQ(Util::hmacSignedQuery(dict), "a=x%20y&b=2&sign=" + expected);
}

TEST_F(Signing, WithoutConfigurationSigningUsesEmptyValues) {
  json dict{{"a", "1"}};
  EXPECT_EQ(Util::addHmacSign(dict)["sign"], Reference::hmacSha1Hex("", "a=1"));
  json params = Util::signedParams(dict);
  EXPECT_EQ(params["app_id"], "");
  // The empty app id is left out of the signed text.
  EXPECT_EQ(params["sign"], Reference::md5Hex("a=1&client_info=" + Util::clientInfoJson() +
                                              "&client_plat=iOS&device_id=VENDOR-ID&phone_model=" +
                                              Util::getDeviceModel() + "&sdk_version=2.6.18&" +
                                              VeskTesting::kSigningSecret));
}

// The "sdk_version" inside this text is 2.0, separate from the 2.6.18 that signedParams sends
// beside it.
TEST_F(Signing, ClientInfoText) {
  EXPECT_EQ(
      Util::clientInfoJson(),
      R"({"dadudid_version":"2.0","device_id":"VENDOR-ID","device_os":{"brand":"apple",)"
      R"("model":"iPhone17.2beta","os_version":"17.2beta"},"platform":"iOS","sdk_version":"2.0"})");
}

// A caller's "sign" (the Global order check signs the signed order parameters again) is covered
// by the new signature, which then replaces it.
TEST_F(Signing, SignedParamsReplaceDeviceMembersAndSignOverACallersSign) {
  loadConfig();
  // "app_id" and "phone_model" from the caller must lose to the SDK's own values. "uid" stays a
  // number in the result and is signed as the text "42".
  json params = Util::signedParams(
      {{"app_id", "caller"}, {"sign", "forged"}, {"uid", 42}, {"empty", ""}, {"phone_model", "x"}});
  const std::string model = Util::getDeviceModel();
  const std::string info = Util::clientInfoJson();
  // An empty model would be left out of the signed text, and the expected text below would no
  // longer match.
  ASSERT_FALSE(model.empty());
  EXPECT_EQ(params["app_id"], "sdk-app-1");
  EXPECT_EQ(params["client_plat"], "iOS");
  EXPECT_EQ(params["sdk_version"], "2.6.18");
  EXPECT_EQ(params["phone_model"], model);
  EXPECT_EQ(params["client_info"], info);
  EXPECT_EQ(params["device_id"], "VENDOR-ID");
  EXPECT_EQ(params["uid"], 42);
  // Written out in sorted order: the caller's "sign=forged" falls between "sdk_version" and "uid",
  // and the secret comes last.
  std::string signedText = "app_id=sdk-app-1&client_info=" + info +
                           "&client_plat=iOS&device_id=VENDOR-ID&phone_model=" + model +
                           "&sdk_version=2.6.18&sign=forged&uid=42&" + VeskTesting::kSigningSecret;
  EXPECT_EQ(params["sign"], Reference::md5Hex(signedText));
}
