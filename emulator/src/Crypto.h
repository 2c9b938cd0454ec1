#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
// The fields of a form body or query, decoded, in the order sent; a repeated key ("k[]" of an
// array) is a field each time.
using FormFields = std::vector<std::pair<std::string, std::string>>;
// "k=v&k=v" into its fields; nothing when an escape is broken.
std::optional<FormFields> parseFormFields(const std::string& text);
// "k=v&k=v" into a JSON object of texts; nothing when an escape is broken. A repeated key keeps
// its last value.
std::optional<nlohmann::json> parseQuery(const std::string& text);

// The canonical query text: keys ascending, each value rendered as text (texts unchanged,
// integers in decimal, fractions in their shortest plain decimal form, Booleans 1/0), empty
// values and the member "sign" left out (kept with `withSign`, for a signature that covers an
// earlier one).
std::string serialStr(const nlohmann::json& params, bool withSign = false);
// The same text over a form's fields as received: every field, a nested member's "k[sub]" and
// each "k[]" included, in ascending byte order of the keys (repeated keys in the order sent).
std::string serialStr(FormFields fields, bool withSign = false);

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

// The public half of an RSA key, to check the store's signatures on its transaction records.
class PublicKey {
 public:
  // A PEM file holding either a private key (its public half is used) or a public key.
  static std::shared_ptr<PublicKey> load(const std::string& pemPath);
  ~PublicKey();
  // True when `signature` is an RSA PKCS#1 v1.5 signature of SHA-256 over `data`.
  bool verifySha256(const std::string& data, const std::string& signature) const;

 private:
  explicit PublicKey(void* key) : key_(key) {}
  void* key_;  // EVP_PKEY
};

// DES in ECB mode with PKCS#7 padding, the cipher of the data-reporting upload. `key` gives its
// first 8 bytes (nothing when it is shorter). DES lives in OpenSSL's legacy provider, which is
// loaded into a library context of the emulator's own, never into the process's default one.
// Decryption gives nothing for a text that is not whole blocks or whose padding is wrong.
std::optional<std::string> desEcbEncrypt(const std::string& plain, const std::string& key);
std::optional<std::string> desEcbDecrypt(const std::string& cipher, const std::string& key);

// A new random (version 4) UUID in lower-case text form.
std::string uuidV4();

}  // namespace VeskEmulator::Crypto
