#pragma once

#include <optional>
#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Encrypts bytes with an RSA public key (PKCS#1 v1.5, in blocks of key size - 11 bytes). The first
// encryption with a key text imports it into the app's keychain store, under one fixed tag per app,
// and keeps the parsed key for the process; later encryptions with the same text use it without a
// keychain read. A key the keychain cannot keep is used from memory for the process all the same,
// and not imported again in it. Imports are serialised by a process-wide lock, so encryptors may
// be used from any thread.
class VeskRSAEncryptor {
 public:
  VeskRSAEncryptor() = default;
  // `key`: Base64 of a DER SubjectPublicKeyInfo; carriage returns, line feeds, tabs and spaces
  // are removed.
  explicit VeskRSAEncryptor(const std::string& key);

  // The public key as Base64 text, or nothing when none was given.
  std::optional<std::string> key;

  // Base64 of the concatenated cipher blocks; the empty text for no bytes; nothing when there is
  // no key, the key text is not an RSA public key or a block fails.
  std::optional<std::string> encryptData(const std::string& data) const;

  // Imports the key text into the keychain (replacing the app's previous item) and returns the
  // stored PKCS#1 RSAPublicKey bytes as read back from the keychain, or nothing.
  static std::optional<std::string> addPublicKey(const std::string& key);

  // The RSAPublicKey bytes embedded in a DER SubjectPublicKeyInfo of an rsaEncryption key, or
  // nothing when the bytes do not have that shape.
  static std::optional<std::string> stripPublicKeyHeader(const std::string& derKey);
};

}  // namespace VeskAPI
