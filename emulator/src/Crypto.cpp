/*
 * Computes the digests, encodings, ciphers and canonical parameter texts with which the emulated
 * servers check and read requests, on top of OpenSSL. Bytes travel in std::string, and input that
 * cannot be decoded gives an empty optional instead of an exception. A query or form body is
 * split, percent-decoded and collected into fields or a JSON object, and the serialStr overloads
 * turn either back into one sorted text that a signature can cover. The key classes own an OpenSSL
 * key from load to destruction. The only state shared between calls is the DES library context,
 * built on first use.
 */
#include "Crypto.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace VeskEmulator::Crypto {

namespace {

// The high half of a byte comes first and a leading zero is kept, so 0x0A gives "0a" and the
// result has exactly two characters per byte.
std::string hex(const unsigned char* bytes, std::size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

// Gives the raw 16 bytes, not text: md5Hex() and base64Md5() encode this same digest in two ways.
// The buffer has room for OpenSSL's longest digest, and the reported length cuts it down.
std::string md5Bytes(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

// Answers -1 for a character that is no hexadecimal digit, which percentDecode() takes as a broken
// escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string render(const nlohmann::json& value) {
  // Taken out with get(), because dump() would put quotes around the text and escape characters
  // inside it.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  if (value.is_number_float()) {
    // A JSON body's fraction as the client writes it: the shortest digits that read back as the
    // same number, in plain decimal (6.0 is "6", 1e-7 is "0.0000001", 1e21 twenty-two digits).
    char buffer[512];
    // The longest plain decimals of a finite double, near 1.8e308 and 5e-324, stay under 330
    // characters, so the buffer holds any of them.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>(),
                                       std::chars_format::fixed);
    return written.ec == std::errc() ? std::string(buffer, written.ptr) : std::string();
  }
  // Null, arrays and objects render as nothing, and serialStr() then drops their member just as it
  // drops an empty text.
  return {};
}

// The library context that holds DES: the legacy provider for the cipher and the default one for
// everything the cipher needs besides. Made once, on first use, and kept for the process.
struct LegacyCiphers {
  OSSL_LIB_CTX* context = nullptr;
  EVP_CIPHER* desEcb = nullptr;

  // When a step fails, desEcb stays null and there is no second attempt, since the object is built
  // once: each later encryption or decryption then gives nothing.
  LegacyCiphers() {
    context = OSSL_LIB_CTX_new();
    // The default provider is named explicitly because loading any provider into a context turns
    // off OpenSSL's automatic loading of the default one.
    if (!context || !OSSL_PROVIDER_load(context, "legacy") ||
        !OSSL_PROVIDER_load(context, "default"))
      return;
    desEcb = EVP_CIPHER_fetch(context, "DES-ECB", nullptr);
  }
  static const LegacyCiphers& shared() {
    // The language makes the first initialisation of a local static thread-safe, so server workers
    // may race to the first use. Afterwards the cipher is only read.
    static const LegacyCiphers ciphers;
    return ciphers;
  }
};

// Runs both directions through one path. ECB takes no initialisation vector, hence the null
// argument, and OpenSSL's padding is left on, as it is by default.
std::optional<std::string> desEcb(const std::string& input, const std::string& key, bool encrypt) {
  const EVP_CIPHER* cipher = LegacyCiphers::shared().desEcb;
  // The cipher reads exactly 8 key bytes from the pointer, so a shorter key would be read past its
  // end. Of a longer one, such as a 32-character MD5 text, only the first 8 characters count.
  if (!cipher || key.size() < 8) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(),
                                                                 EVP_CIPHER_CTX_free);
  // Padding adds 1 to 8 bytes when encrypting: 5 bytes become 8, and 16 become 24. One spare block
  // therefore covers the worst case, and decryption never needs more than the input's size.
  std::string out(input.size() + 8, '\0');
  int length = 0;
  int last = 0;
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  // The final step writes behind what the update wrote, hence the offset by `length`. When
  // decrypting, it is also the step that fails on an incomplete block or wrong padding.
  if (!ctx ||
      EVP_CipherInit_ex2(ctx.get(), cipher, keyBytes, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                       reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + length, &last) !=
          1)
    return std::nullopt;
  out.resize(static_cast<std::size_t>(length + last));
  return out;
}

}  // namespace

std::optional<std::string> desEcbEncrypt(const std::string& plain, const std::string& key) {
  return desEcb(plain, key, true);
}

std::optional<std::string> desEcbDecrypt(const std::string& cipher, const std::string& key) {
  return desEcb(cipher, key, false);
}

std::string md5Hex(const std::string& text) {
  std::string digest = md5Bytes(text);
  return hex(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
}

// The key is used as the bytes it consists of: a hexadecimal key text is not decoded first, so its
// letter case changes the result.
std::string hmacSha1Hex(const std::string& text, const std::string& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
  return hex(digest, length);
}

std::string base64(const std::string& bytes) {
  if (bytes.empty()) return {};
  // Each started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock adds a terminating
  // zero. A 16-byte digest needs 4 * 6 + 1 = 25 bytes here, and the resize below drops the zero to
  // leave 24.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::optional<std::string> base64Decode(const std::string& text) {
  if (text.empty()) return std::string();
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size(), '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts each "=" as a zero byte of output. "QQ==" reports 3 bytes, of which the
  // two padding signs take away 2, leaving "A". Reading the last two characters is valid because
  // the length is at least 4 by now.
  std::size_t padding = 0;
  if (text[text.size() - 1] == '=') ++padding;
  if (text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(length) - padding);
  return out;
}

std::string base64Md5(const std::string& text) { return base64(md5Bytes(text)); }

// The sizes are compared first, so CRYPTO_memcmp never reads past the shorter text. Its running
// time does not depend on where the first difference lies.
bool constantTimeEquals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> percentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Two characters must follow the "%". "%4" ends too early and is refused, while "%41" passes
      // and gives 4 * 16 + 1 = 65, an "A".
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      // Skips the two digits; the loop's own step then moves past the last of them.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits first and decodes afterwards, so an escaped separator stays inside its value: "a=1%262"
// is the single field "a" with the value "1&2".
std::optional<FormFields> parseFormFields(const std::string& text) {
  FormFields fields;
  std::size_t start = 0;
  // The bound includes the end of the text, so a last piece after a trailing "&" is visited too
  // and skipped as empty. The empty text gives no fields, and "a=1&&b" gives "a" with "1" and "b"
  // with an empty value.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(start, end - start);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      auto key = percentDecode(pair.substr(0, eq));
      auto value = percentDecode(eq == std::string::npos ? "" : pair.substr(eq + 1));
      if (!key || !value) return std::nullopt;
      fields.emplace_back(std::move(*key), std::move(*value));
    }
    start = end + 1;
  }
  return fields;
}

std::optional<nlohmann::json> parseQuery(const std::string& text) {
  auto fields = parseFormFields(text);
  if (!fields) return std::nullopt;
  nlohmann::json params = nlohmann::json::object();
  for (auto& [key, value] : *fields) params[key] = std::move(value);
  return params;
}

// Takes its own copy of the fields, so sorting leaves the caller's order alone. The sort must be
// stable to keep repeated keys as sent: b=2, a=9, a=1 becomes "a=9&a=1&b=2".
std::string serialStr(FormFields fields, bool withSign) {
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : fields) {
    // Keys and values are joined in decoded form and are not percent-encoded again.
    if ((key == "sign" && !withSign) || value.empty()) continue;
    if (!out.empty()) out += '&';
    out += key + "=" + value;
  }
  return out;
}

// Only the top level is walked. Anything but an object gives an empty text.
std::string serialStr(const nlohmann::json& params, bool withSign) {
  std::string out;
  if (!params.is_object()) return out;
  // nlohmann's object keeps its keys in ascending byte order, which is the canonical order.
  for (const auto& [key, value] : params.items()) {
    if (key == "sign" && !withSign) continue;
    std::string text = render(value);
    if (text.empty()) continue;
    if (!out.empty()) out += '&';
    out += key + "=" + text;
  }
  return out;
}

std::shared_ptr<PrivateKey> PrivateKey::load(const std::string& pemPath) {
  if (pemPath.empty()) return nullptr;
  FILE* file = std::fopen(pemPath.c_str(), "r");
  if (!file) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!key) return nullptr;
  // The constructor is private, which std::make_shared cannot reach, so the object is created with
  // new and owns the key from here on.
  return std::shared_ptr<PrivateKey>(new PrivateKey(key));
}

PrivateKey::~PrivateKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

// The block length follows from the key: with a 2048-bit key it is 256 bytes, so 512 decoded bytes
// are two blocks whose plain texts are joined in order. A partial result is never returned.
std::optional<std::string> PrivateKey::decrypt(const std::string& base64Text) const {
  auto cipher = base64Decode(base64Text);
  EVP_PKEY* key = static_cast<EVP_PKEY*>(key_);
  const int size = EVP_PKEY_get_size(key);
  if (!cipher || cipher->empty() || size <= 0) return std::nullopt;
  const std::size_t block = static_cast<std::size_t>(size);
  if (cipher->size() % block != 0) return std::nullopt;
  std::string plain;
  for (std::size_t offset = 0; offset < cipher->size(); offset += block) {
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                               EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
      return std::nullopt;
    std::vector<unsigned char> out(block);
    // Goes in as the room in `out` and comes back as the length of the plain text, which PKCS#1
    // v1.5 padding keeps at least 11 bytes shorter than the block.
    std::size_t length = block;
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &length,
                         reinterpret_cast<const unsigned char*>(cipher->data() + offset),
                         block) != 1)
      return std::nullopt;
    plain.append(reinterpret_cast<char*>(out.data()), length);
  }
  return plain;
}

std::shared_ptr<PublicKey> PublicKey::load(const std::string& pemPath) {
  if (pemPath.empty()) return nullptr;
  FILE* file = std::fopen(pemPath.c_str(), "r");
  if (!file) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  if (!key) {
    // The first attempt has read through the file, so without going back to its start the public
    // key would not be found.
    std::rewind(file);
    key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
  }
  std::fclose(file);
  if (!key) return nullptr;
  return std::shared_ptr<PublicKey>(new PublicKey(key));
}

PublicKey::~PublicKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

bool PublicKey::verifySha256(const std::string& data, const std::string& signature) const {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Belongs to `ctx`, which creates it during initialisation and frees it, so it must not be freed
  // here. The padding can be set only after that call.
  EVP_PKEY_CTX* keyCtx = nullptr;
  if (!ctx ||
      EVP_DigestVerifyInit(ctx.get(), &keyCtx, EVP_sha256(), nullptr,
                           static_cast<EVP_PKEY*>(key_)) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PADDING) != 1)
    return false;
  // OpenSSL answers 1 for a match, and 0 or a negative number for a mismatch or an error;
  // comparing with 1 turns the latter into false.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
}

std::string uuidV4() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  // Keeps the random low half and puts the version in the high half: 0xAB becomes 0x4B, so the
  // third group starts with "4".
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  // Sets the two top bits to the variant 10: 0xFF becomes 0xBF, so the fourth group starts with 8,
  // 9, a or b.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string digits = hex(bytes, sizeof bytes);
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
         digits.substr(16, 4) + "-" + digits.substr(20);
}

}  // namespace VeskEmulator::Crypto
