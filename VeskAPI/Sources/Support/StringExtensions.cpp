/*
 * Text helpers for hashing, query encoding, whitespace checks, JSON parsing and highlighting. The
 * hash functions compute raw bytes and print them through toHex, while the algorithm switches
 * translate one enumeration into OpenSSL digests, digest sizes and numeric codes. The functions
 * are independent of each other and keep no changing state.
 */
#include "VeskAPI/StringExtensions.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "Support/Digest.h"
#include "Support/Utf8.h"
#include "platform/foundation/JSONText.h"

namespace VeskAPI {

namespace {

const EVP_MD* evpDigest(CryptoAlgorithm algorithm) {
  switch (algorithm) {
    case CryptoAlgorithm::MD5:
      return EVP_md5();
    case CryptoAlgorithm::SHA1:
      return EVP_sha1();
    case CryptoAlgorithm::SHA224:
      return EVP_sha224();
    case CryptoAlgorithm::SHA256:
      return EVP_sha256();
    case CryptoAlgorithm::SHA384:
      return EVP_sha384();
    case CryptoAlgorithm::SHA512:
      return EVP_sha512();
  }
  // Reached only by a value outside the enumeration, which is then hashed as SHA1.
  return EVP_sha1();
}

bool isAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Tab and the Unicode space separators (general category Zs).
bool isWhitespace(char32_t c) {
  return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::size_t digestLength(CryptoAlgorithm algorithm) {
  switch (algorithm) {
    case CryptoAlgorithm::MD5:
      return 16;
    case CryptoAlgorithm::SHA1:
      return 20;
    case CryptoAlgorithm::SHA224:
      return 28;
    case CryptoAlgorithm::SHA256:
      return 32;
    case CryptoAlgorithm::SHA384:
      return 48;
    case CryptoAlgorithm::SHA512:
      return 64;
  }
  return 0;
}

// The codes do not follow digest size: SHA224 is 5, after SHA512 with 4. They are therefore
// spelled out and must not be derived from the enumerators.
int HMACAlgorithm(CryptoAlgorithm algorithm) {
  switch (algorithm) {
    case CryptoAlgorithm::MD5:
      return 1;
    case CryptoAlgorithm::SHA1:
      return 0;
    case CryptoAlgorithm::SHA224:
      return 5;
    case CryptoAlgorithm::SHA256:
      return 2;
    case CryptoAlgorithm::SHA384:
      return 3;
    case CryptoAlgorithm::SHA512:
      return 4;
  }
  return 0;
}

std::string md5(const std::string& text) { return toHex(md5Bytes(text)); }

// The algorithm argument, not the name, picks the hash. The result is lowercase hex, two digits
// per digest byte: 40 characters for SHA1, 64 for SHA256. If HMAC fails, the text is empty.
std::string hmacSha1(const std::string& text, CryptoAlgorithm algorithm, const std::string& key) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(evpDigest(algorithm), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &length))
    return {};
  return toHex(std::string(reinterpret_cast<const char*>(out), length));
}

// Works byte by byte and keeps only ASCII letters and digits, so "-", "_", "." and "~" are escaped
// as well. A Base64 "+" becomes "%2B", and the two bytes of "é" become "%C3%A9".
std::string urlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Encoding ends at the first NUL byte; what follows it is left out.
    if (ch == '\0') break;
    auto c = static_cast<unsigned char>(ch);
    if (isAsciiAlnum(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

bool containsWhitespace(const std::string& text) {
  // Text that is not well-formed UTF-8: only the ASCII space and tab can be recognised.
  auto scalars = Utf8::decode(text);
  // Scalars are compared because most of these separators take several bytes: U+3000 is E3 80 80,
  // which no single-byte test can recognise.
  if (scalars) {
    for (char32_t c : *scalars)
      if (isWhitespace(c)) return true;
    return false;
  }
  for (char ch : text)
    if (ch == ' ' || ch == '\t') return true;
  return false;
}

std::optional<nlohmann::json> toDict(const std::string& text) {
  auto parsed = VeskPlatform::JSONText::parse(text);
  // Valid JSON that is not an object, such as an array or a number, also gives nothing.
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

VeskPlatform::AttributedString addAttribute(const std::string& text,
                                            const std::vector<std::string>& highlightTextArr,
                                            const VeskPlatform::UIColor& color) {
  VeskPlatform::AttributedString result;
  result.string = text;
  for (const auto& highlight : highlightTextArr) {
    if (highlight.empty()) continue;
    // Only the first occurrence is coloured, with its position and length in bytes: "now" in "Pay
    // now, now" gives position 4, length 3.
    auto at = text.find(highlight);
    if (at == std::string::npos) continue;
    result.foregroundColors.push_back({at, highlight.size(), color});
  }
  return result;
}

}  // namespace VeskAPI
