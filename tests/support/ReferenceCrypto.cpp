/*
 * Recomputes digests, Base64, form parsing and signature texts directly on OpenSSL, so that a test
 * can compare them with what was sent. A form body goes through formFields, which decodes each
 * pair, and then canonicalQuery, whose text can be handed to one of the digest functions.
 * Encrypted fields take the opposite path: Base64 to bytes, then RSA decryption block by block
 * with a key read from disk. The functions share no state, so they can be called in any order.
 */
#include "support/ReferenceCrypto.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "testing/VeskDevKeys.h"

namespace VeskTesting::Reference {

namespace {

std::string hex(const unsigned char* bytes, unsigned int length) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

// Returns the raw digest bytes, not hex: the string may hold zero bytes, so its length is passed
// explicitly. md5Hex and base64Md5 both start from this.
std::string md5Bytes(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using PrivateKey = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;

// Reads the key file anew on each call. The result is null when the file cannot be opened or holds
// no readable key, so callers must test it before use.
PrivateKey devPrivateKey() {
  PrivateKey key(nullptr, EVP_PKEY_free);
  FILE* file = std::fopen(kDevPassportPrivateKeyPath, "r");
  if (!file) return key;
  key.reset(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  return key;
}

}  // namespace

std::string md5Hex(const std::string& text) {
  const std::string digest = md5Bytes(text);
  return hex(reinterpret_cast<const unsigned char*>(digest.data()),
             static_cast<unsigned int>(digest.size()));
}

std::string hmacSha1Hex(const std::string& key, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
  return hex(digest, length);
}

std::string base64(const std::string& bytes) {
  // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock also writes a
  // terminating NUL, hence the extra byte. One input byte needs 4 * 1 + 1 = 5; the resize below
  // then drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::optional<std::string> base64Decode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size(), '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so the length is always a multiple of 3.
  // "QQ==" gives 3, and taking off its two "=" leaves the single byte "A".
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) ++padding;
  out.resize(static_cast<std::size_t>(length) - padding);
  return out;
}

std::string base64Md5(const std::string& text) { return base64(md5Bytes(text)); }

std::string percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the "%"; a cut-off or malformed one such as "%4" or
    // "%zz" is kept literally.
    const bool escape = text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
                        hexDigit(text[i + 2]) >= 0;
    if (escape) {
      const int high = hexDigit(text[i + 1]);
      const int low = hexDigit(text[i + 2]);
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

FormFields formFields(const std::string& body) {
  FormFields fields;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    // Splitting comes before decoding, so an encoded "&" or "=" (%26, %3D) stays inside its key or
    // value. A pair without "=" becomes a key with an empty value.
    fields.emplace_back(percentDecode(pair.substr(0, eq)),
                        eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1)));
    start = end + 1;
  }
  return fields;
}

std::string canonicalQuery(FormFields fields, bool keepSign) {
  // The sort must be stable, since a repeated key's pairs have to keep the order they were sent
  // in. Keys compare byte by byte, so "B" comes before "a".
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  for (const auto& [key, value] : fields) {
    // Skipped pairs leave no separator behind: b=2, a=1, c= and sign=x give "a=1&b=2".
    if ((key == "sign" && !keepSign) || value.empty()) continue;
    text += (text.empty() ? "" : "&") + key + "=" + value;
  }
  return text;
}

std::string canonicalQuery(const std::map<std::string, std::string>& fields) {
  return canonicalQuery(FormFields(fields.begin(), fields.end()));
}

std::optional<std::string> decryptPersonalField(const std::string& base64Text) {
  PrivateKey key = devPrivateKey();
  auto cipher = base64Decode(base64Text);
  if (!key || !cipher || cipher->empty()) return std::nullopt;
  // Each RSA ciphertext block is as long as the key's modulus, so input that is not a whole number
  // of blocks is refused before decrypting.
  const auto block = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
  if (cipher->size() % block != 0) return std::nullopt;
  std::string plain;
  for (std::size_t offset = 0; offset < cipher->size(); offset += block) {
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                               EVP_PKEY_CTX_free);
    std::string out(block, '\0');
    // Holds the buffer's capacity going in and the plaintext's length coming out, which is shorter
    // because the padding is removed.
    std::size_t length = block;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                         reinterpret_cast<const unsigned char*>(cipher->data() + offset),
                         block) != 1) {
      return std::nullopt;
    }
    plain += out.substr(0, length);
  }
  return plain;
}

}  // namespace VeskTesting::Reference
