#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// Digests, encodings and the canonical query as the servers compute them to check a signature.
namespace VeskEmulator::Crypto {

std::string md5Hex(const std::string& text);
std::string hmacSha1Hex(const std::string& text, const std::string& key);
std::string base64(const std::string& bytes);
// Strict: nothing for a text outside the standard alphabet or of a length not divisible by four.
std::optional<std::string> base64Decode(const std::string& text);
// Base64 of the 16-byte MD5 digest.
std::string base64Md5(const std::string& text);
bool constantTimeEquals(const std::string& a, const std::string& b);

// "%XX" decoded, "+" read as a space; nothing for a broken escape.
std::optional<std::string> percentDecode(const std::string& text);
// "k=v&k=v" into a JSON object of texts; nothing when an escape is broken. A repeated key keeps
// its last value.
std::optional<nlohmann::json> parseQuery(const std::string& text);

// The canonical query text: keys ascending, each value rendered as text (texts unchanged,
// integers in decimal, Booleans 1/0), empty values and the member "sign" left out.
std::string serialStr(const nlohmann::json& params);

// RSA private key for the Passport personal fields.
class PrivateKey {
 public:
  static std::shared_ptr<PrivateKey> load(const std::string& pemPath);
  ~PrivateKey();
  // Base64 of concatenated PKCS#1 v1.5 blocks of the key's size; nothing when any block fails.
  std::optional<std::string> decrypt(const std::string& base64Text) const;

 private:
  explicit PrivateKey(void* key) : key_(key) {}
  void* key_;  // EVP_PKEY
};

}  // namespace VeskEmulator::Crypto
