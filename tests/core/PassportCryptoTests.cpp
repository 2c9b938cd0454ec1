#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/UtilPassport.h"
#include "VeskAPI/VeskRSAEncryptor.h"
#include "VeskBuildSettings.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/KeychainTesting.h"
#include "support/ReferenceCrypto.h"
#include "support/TestApp.h"
#include "testing/VeskDevKeys.h"

using namespace VeskAPI;
using nlohmann::json;

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey devPrivateKey() {
  FILE* file = std::fopen(VeskTesting::kDevPassportPrivateKeyPath, "r");
  if (!file) return nullptr;
  Pkey key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  return key;
}

std::string der(int (*encode)(const EVP_PKEY*, unsigned char**), const EVP_PKEY* key) {
  unsigned char* out = nullptr;
  int length = encode(key, &out);
  std::string bytes(reinterpret_cast<char*>(out), length > 0 ? length : 0);
  OPENSSL_free(out);
  return bytes;
}

using VeskTesting::Reference::percentDecode;

std::optional<std::string> decrypt(const std::string& base64Text) {
  return VeskTesting::Reference::decryptPersonalField(base64Text);
}

class PassportCrypto : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    ASSERT_NE(std::string(VeskTesting::kDevPassportPrivateKeyPath), "")
        << "needs the development Passport key pair";
    key = devPrivateKey();
    ASSERT_TRUE(key);
    VeskPlatform::DeviceFacts facts;
    facts.vendorIdentifier = "VENDOR-ID";
    VeskPlatform::Device::setOverride(facts);
  }
  void TearDown() override {
    VeskPlatform::Device::clearOverride();
    VeskPlatform::KeychainTesting::setAvailable(true);
    setConfigModel(nullptr);
  }
  static void loadConfig() {
    auto config = std::make_shared<ConfigModel>();
    config->AppID = "pp-app";
    config->appKey = "pp-key";
    config->sdkserver = "https://passport.example.test";
    setConfigModel(config);
  }
  Pkey key;
};

}  // namespace

TEST_F(PassportCrypto, StripsSubjectPublicKeyInfoHeader) {
  const std::string spki = der(i2d_PUBKEY, key.get());
  const std::string pkcs1 = der(i2d_PublicKey, key.get());
  ASSERT_EQ(static_cast<unsigned char>(spki[1]), 0x82);  // long-form outer length
  EXPECT_EQ(VeskRSAEncryptor::stripPublicKeyHeader(spki), pkcs1);

  const std::string algorithm("\x30\x0D\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01\x05\x00", 15);
  const std::string shortForm =
      std::string("\x30\x14", 2) + algorithm + std::string("\x03\x04\x00", 3) + "ABC";
  EXPECT_EQ(VeskRSAEncryptor::stripPublicKeyHeader(shortForm), "ABC");

  std::string otherAlgorithm = spki;
  otherAlgorithm[4 + 12] = 0x05;  // 1.2.840.113549.1.1.5 instead of rsaEncryption
  std::string unusedBits = shortForm;
  unusedBits[2 + 15 + 2] = 0x01;
  std::string notBitString = shortForm;
  notBitString[2 + 15] = 0x04;
  const std::string rejected[] = {"",
                                  "\x30",
                                  std::string("\x31\x14", 2) + algorithm,
                                  otherAlgorithm,
                                  unusedBits,
                                  notBitString,
                                  spki.substr(0, 10),
                                  spki.substr(0, 4 + 15),
                                  std::string("\x30\xFF", 2)};
  for (const auto& bytes : rejected)
    EXPECT_FALSE(VeskRSAEncryptor::stripPublicKeyHeader(bytes).has_value()) << bytes.size();
}

TEST_F(PassportCrypto, ImportsKeyTextWithWhitespaceIntoTheKeychain) {
  const std::string compact = BuildSettings::kPassportPublicKey;
  std::string spaced;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    spaced += compact[i];
    if (i % 64 == 63) spaced += "\r\n";
    if (i % 50 == 7) spaced += " \t";
  }
  EXPECT_EQ(VeskRSAEncryptor(spaced).key, compact);
  const std::string pkcs1 = der(i2d_PublicKey, key.get());
  EXPECT_EQ(VeskRSAEncryptor::addPublicKey(spaced), pkcs1);
  auto stored = VeskPlatform::Keychain("RSA", "keys").getData("RSAUtil_PubKey");
  EXPECT_EQ(stored.value, pkcs1);
  EXPECT_FALSE(VeskRSAEncryptor::addPublicKey("AAAA").has_value());
}

TEST_F(PassportCrypto, EncryptsInBlocksOfKeySizeMinusEleven) {
  VeskRSAEncryptor encryptor(BuildSettings::kPassportPublicKey);
  const std::pair<std::size_t, std::size_t> cases[] = {
      {1, 344}, {245, 344}, {246, 684}, {490, 684}, {491, 1024}};
  for (const auto& [size, base64Length] : cases) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + 3);
    auto cipher = encryptor.encryptData(data);
    ASSERT_TRUE(cipher.has_value()) << size;
    EXPECT_EQ(cipher->size(), base64Length) << size;
    EXPECT_EQ(decrypt(*cipher), data) << size;
  }
  EXPECT_EQ(encryptor.encryptData(""), "");
  EXPECT_FALSE(VeskRSAEncryptor().encryptData("x").has_value());
  EXPECT_FALSE(VeskRSAEncryptor("bm90IGEga2V5").encryptData("x").has_value());
  // A key that the keychain cannot keep encrypts all the same, from memory.
  Pkey other(EVP_RSA_gen(1024));
  ASSERT_TRUE(other);
  VeskPlatform::KeychainTesting::setAvailable(false);
  const auto cipher = VeskRSAEncryptor(VeskTesting::Reference::base64(der(i2d_PUBKEY, other.get())))
                          .encryptData("x");
  ASSERT_TRUE(cipher.has_value());
  EXPECT_EQ(cipher->size(), 172u);
}

TEST_F(PassportCrypto, PassportAddressEncryptsPersonalFieldsAndSigns) {
  loadConfig();
  auto url = Util::passportURL("loginCaptcha", {{"phone", ""},
                                                {"email", "a@b.cn"},
                                                {"name", "张三"},
                                                {"passportId", 12345},
                                                {"type", 2},
                                                {"appId", "caller"},
                                                {"note", "a b/c"}});
  ASSERT_TRUE(url.has_value());
  const std::string prefix = "https://passport.example.test/v3/loginCaptcha?";
  ASSERT_EQ(url->compare(0, prefix.size(), prefix), 0) << *url;

  // Split the query into its pairs, in order.
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string query = url->substr(prefix.size());
  for (std::size_t start = 0; start <= query.size();) {
    auto end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    auto eq = pair.find('=');
    ASSERT_NE(eq, std::string::npos) << pair;
    pairs.emplace_back(percentDecode(pair.substr(0, eq)), percentDecode(pair.substr(eq + 1)));
    start = end + 1;
  }
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(pairs.back().first, "sign");
  std::map<std::string, std::string> values(pairs.begin(), pairs.end() - 1);
  std::vector<std::string> keys;
  std::string signedText;
  for (auto it = pairs.begin(); it != pairs.end() - 1; ++it) {
    keys.push_back(it->first);
    signedText += (signedText.empty() ? "" : "&") + it->first + "=" + it->second;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"appId", "deviceId", "email", "name", "note",
                                            "passportId", "type", "version"}));
  EXPECT_EQ(values["appId"], "pp-app");
  EXPECT_EQ(values["version"], "5.2.0");
  EXPECT_EQ(values["type"], "2");
  EXPECT_EQ(values["note"], "a b/c");
  EXPECT_EQ(decrypt(values["deviceId"]), Util::deviceID());
  EXPECT_EQ(decrypt(values["email"]), "a@b.cn");
  EXPECT_EQ(decrypt(values["name"]), "张三");
  EXPECT_EQ(decrypt(values["passportId"]), "12345");
  EXPECT_EQ(pairs.back().second, VeskTesting::Reference::base64Md5(signedText + ":loginCaptcha:pp-key"));
  // Keys and values, the Base64 texts and the signature included, are strictly percent-encoded:
  // the query holds only letters, digits, "%" groups and its own separators.
  std::size_t separators = 0;
  for (char c : query) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '%' || c == '&' || c == '=')
        << c;
    separators += c == '=';
  }
  EXPECT_EQ(separators, pairs.size());
  EXPECT_EQ(url->substr(url->size() - 6), "%3D%3D");
}

TEST_F(PassportCrypto, PassportAddressFailsInsteadOfSendingUnencryptedOrUnsigned) {
  EXPECT_FALSE(Util::passportURL("login", {{"phone", "13800138000"}}).has_value());  // no config
  loadConfig();
  EXPECT_TRUE(Util::passportURL("login", {{"phone", "13800138000"}}).has_value());
}

// A fresh device whose keychain takes no write (a read-only folder, a full disk; here the folder
// cannot be made) and one whose keychain is locked (nothing read either): every Passport request
// is formed all the same, its personal fields encrypted with the key kept in memory, and the key
// is not imported again at each request: once the keychain takes writes again, this process still
// leaves it alone (the next one imports the key).
TEST_F(PassportCrypto, AKeyTheKeychainCannotKeepEncryptsFromMemoryAndIsNotImportedAgain) {
  loadConfig();
  // The folder of the keychain store, under the app root of the moment.
  const auto keychainFolder = [] {
    return VeskPlatform::AppContainer::libraryDirectory() + "/Keychains";
  };
  const struct {
    const char* name;
    std::function<void()> block, unblock;
  } cases[] = {
      {"read-only store",
       [&] {
         std::filesystem::create_directories(VeskPlatform::AppContainer::libraryDirectory());
         std::ofstream(keychainFolder()) << "not a folder";
       },
       [&] { std::filesystem::remove(keychainFolder()); }},
      {"locked store", [] { VeskPlatform::KeychainTesting::setAvailable(false); },
       [] { VeskPlatform::KeychainTesting::setAvailable(true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VeskTesting::TestApp fresh;  // a new app root: a device that never kept the key
    const VeskPlatform::Keychain keys("RSA", "keys");
    c.block();
    ASSERT_TRUE(keys.set("probe", "x").has_value()) << "the keychain took a write";
    for (int request = 0; request < 3; ++request) {
      const auto url = Util::passportURL("login", {{"phone", "13800138000"}});
      ASSERT_TRUE(url.has_value()) << request;
      const auto at = url->find("phone=");
      ASSERT_NE(at, std::string::npos);
      const std::string value = url->substr(at + 6, url->find('&', at) - at - 6);
      EXPECT_EQ(decrypt(percentDecode(value)), "13800138000") << request;
      if (request == 0) c.unblock();  // the later requests find a keychain that takes writes
    }
    EXPECT_EQ(keys.getData("RSAUtil_PubKey").error, VeskPlatform::KeychainError::itemNotFound);
  }
}

// The first encryption with a key text imports it into the keychain item "RSAUtil_PubKey"; later
// ones, from any thread, use the key kept then and read the keychain no more (here it can no
// longer be read at all). Another key text is imported afresh: while the keychain cannot keep it,
// it is used from memory, and not imported afterwards in this process.
TEST_F(PassportCrypto, AKeyIsImportedOnceAndLaterEncryptionsReadNoKeychain) {
  const VeskPlatform::Keychain keys("RSA", "keys");
  ASSERT_TRUE(VeskRSAEncryptor(BuildSettings::kPassportPublicKey).encryptData("first"));
  EXPECT_EQ(keys.getData("RSAUtil_PubKey").value, der(i2d_PublicKey, key.get()));

  VeskPlatform::KeychainTesting::setAvailable(false);
  constexpr int kThreads = 4, kEach = 5;
  std::vector<std::optional<std::string>> ciphers(kThreads * kEach);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ciphers] {
      // 300 bytes: two blocks from one encryption.
      const std::string field(300, static_cast<char>('a' + t));
      for (int i = 0; i < kEach; ++i) {
        ciphers[t * kEach + i] =
            VeskRSAEncryptor(BuildSettings::kPassportPublicKey).encryptData(field);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int n = 0; n < kThreads * kEach; ++n) {
    ASSERT_TRUE(ciphers[n].has_value()) << n;
    EXPECT_EQ(decrypt(*ciphers[n]), std::string(300, static_cast<char>('a' + n / kEach))) << n;
  }

  Pkey other(EVP_RSA_gen(1024));
  ASSERT_TRUE(other);
  const std::string otherText = VeskTesting::Reference::base64(der(i2d_PUBKEY, other.get()));
  EXPECT_TRUE(VeskRSAEncryptor(otherText).encryptData("x").has_value());  // kept in memory
  VeskPlatform::KeychainTesting::setAvailable(true);
  EXPECT_TRUE(VeskRSAEncryptor(otherText).encryptData("x").has_value());
  EXPECT_EQ(keys.getData("RSAUtil_PubKey").value, der(i2d_PublicKey, key.get()));
  // A third key text, with the keychain back, is imported.
  Pkey third(EVP_RSA_gen(1024));
  ASSERT_TRUE(third);
  const std::string thirdText = VeskTesting::Reference::base64(der(i2d_PUBKEY, third.get()));
  EXPECT_TRUE(VeskRSAEncryptor(thirdText).encryptData("x").has_value());
  EXPECT_EQ(keys.getData("RSAUtil_PubKey").value, der(i2d_PublicKey, third.get()));
}

// The parsed key is kept between encryptions: a different key text is parsed anew, every time it
// changes.
TEST_F(PassportCrypto, EachEncryptionUsesTheKeyItWasMadeWith) {
  Pkey other(EVP_RSA_gen(1024));
  ASSERT_TRUE(other);
  const std::string otherText = VeskTesting::Reference::base64(der(i2d_PUBKEY, other.get()));
  const std::pair<std::string, std::size_t> rounds[] = {
      {BuildSettings::kPassportPublicKey, 344}, {otherText, 172},
      {otherText, 172}, {BuildSettings::kPassportPublicKey, 344}};
  for (const auto& [keyText, base64Length] : rounds) {
    auto cipher = VeskRSAEncryptor(keyText).encryptData("field");
    ASSERT_TRUE(cipher.has_value());
    EXPECT_EQ(cipher->size(), base64Length);
    if (keyText == BuildSettings::kPassportPublicKey) {
      EXPECT_EQ(decrypt(*cipher), "field");
    }
  }
}
