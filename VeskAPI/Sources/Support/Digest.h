#pragma once

#include <string>

namespace VeskAPI {

// Raw digest and Base64 helpers over OpenSSL, shared by the text operations and the encryptor.
std::string md5Bytes(const std::string& data);  // 16 bytes
std::string toHex(const std::string& bytes);    // lowercase, two digits per byte
std::string base64(const std::string& bytes);   // standard alphabet, padded, one line
// Decodes Base64, skipping characters outside the alphabet (and "=" padding).
std::string base64DecodeLenient(const std::string& text);

}  // namespace VeskAPI
