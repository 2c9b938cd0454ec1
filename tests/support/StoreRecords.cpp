/*
 * Builds, signs and stores transaction records for purchases that a test makes up. The usual path
 * is write, which turns a payload into text, signs it and hands both to writeRaw; that one does
 * not compare them, so a test can pass it a mismatched pair. A key that cannot be read or used
 * throws std::runtime_error.
 */
#include "support/StoreRecords.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "support/ReferenceCrypto.h"
#include "testing/VeskDevKeys.h"

namespace VeskTesting::StoreRecords {

nlohmann::json payload(const std::string& transactionId, const std::string& productId,
                       const std::string& appAccountToken, const std::string& price,
                       const std::string& currency) {
  return {{"transactionId", transactionId},
          {"productId", productId},
          {"bundleId", "com.example.game"},
          {"appAccountToken", appAccountToken},
          {"storefront", "CHN"},
          {"purchaseDateMs", 1765700000000},
          {"price", price},
          {"currency", currency}};
}

std::string sign(const std::string& text, const std::string& keyPath) {
  const std::string path = keyPath.empty() ? kDevStorePrivateKeyPath : keyPath;
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) throw std::runtime_error("cannot open " + path);
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      PEM_read_PrivateKey(file, nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::fclose(file);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t length = 0;
  // The call with a null buffer only yields the most bytes a signature can take; the second sets
  // length to those really written, and just these are encoded. A 2048-bit key gives 256 bytes,
  // which become 344 Base64 characters.
  if (!key || !ctx ||
      EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
    throw std::runtime_error("cannot sign with " + path);
  std::vector<unsigned char> signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
    throw std::runtime_error("cannot sign with " + path);
  return Reference::base64(std::string(reinterpret_cast<const char*>(signature.data()), length));
}

// A folder that exists already is fine, but mkdir makes one level only: with a missing parent the
// stream fails to open and the check at the end throws.
void writeRaw(const std::string& folder, const std::string& fileName,
              const std::string& payloadText, const std::string& signature) {
  ::mkdir(folder.c_str(), 0700);
  std::ofstream out(folder + "/" + fileName + ".json", std::ios::binary | std::ios::trunc);
  out << nlohmann::json{{"payload", payloadText}, {"signature", signature}}.dump();
  if (!out) throw std::runtime_error("cannot write a store record in " + folder);
}

void write(const std::string& folder, const nlohmann::json& payload) {
  // The signature holds for these exact bytes, so one string is both signed and stored.
  const std::string text = payload.dump();
  writeRaw(folder, payload.at("transactionId").get<std::string>(), text, sign(text));
}

}  // namespace VeskTesting::StoreRecords
