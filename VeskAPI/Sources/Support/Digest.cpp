/*
 * Computes raw MD5 digests and converts bytes to hex and Base64 text and back. md5Bytes yields
 * unprintable bytes, so callers pass its result on to toHex or base64. No function keeps state
 * between calls.
 */
#include "Support/Digest.h"

#include <openssl/evp.h>

#include "platform/foundation/Base64.h"

namespace VeskAPI {

std::string md5Bytes(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed digest comes back as an empty string, not as an exception.
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string toHex(const std::string& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 0x0F]);
  }
  return out;
}

std::string base64(const std::string& bytes) { return VeskPlatform::Base64::encode(bytes); }

std::string base64DecodeLenient(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned int buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) continue;
    // Each character adds six bits, and a byte leaves once eight are waiting: "TQ" gives 19 and
    // 16, twelve bits whose first eight are 0x4D ("M"); the last four are dropped.
    buffer = (buffer << 6) | static_cast<unsigned int>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace VeskAPI
