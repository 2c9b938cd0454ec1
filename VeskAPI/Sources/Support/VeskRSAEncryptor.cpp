#include "VeskAPI/VeskRSAEncryptor.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "Support/Digest.h"
#include "platform/foundation/Keychain.h"

namespace VeskAPI {

namespace {

// The app's one imported RSA public key: key item class, key type RSA, fixed application tag.
constexpr const char* kKeyItemClass = "keys";
constexpr const char* kKeyType = "RSA";
constexpr const char* kKeyTag = "RSAUtil_PubKey";

// An import deletes and re-adds the one item under the fixed tag, then reads it back; two imports
// must not interleave.
std::mutex& importMutex() {
  static std::mutex mutex;
  return mutex;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

std::shared_ptr<EVP_PKEY> parseRSAPublicKey(const std::string& pkcs1) {
  const auto* p = reinterpret_cast<const unsigned char*>(pkcs1.data());
  EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(pkcs1.size()));
  if (!key) return nullptr;
  return std::shared_ptr<EVP_PKEY>(key, PkeyFree());
}

// Every Passport request encrypts with the same key text. The first encryption with a key text
// imports it into the app's keychain store (the item under the fixed tag) and parses it; later
// encryptions with that text and store take the parsed key kept here, without touching the
// keychain. A key the keychain cannot keep (a store that cannot be written or read: a full disk,
// a read-only folder, a locked device) is parsed from the key text itself and kept all the same,
// for the process, as the device identifier is: without it no Passport request could be formed,
// and the import is not tried again at every request (each try would rewrite the whole store).
// The next process imports it. One key is kept (the last one used). The lock is held through an
// import, so two first encryptions import once; a parsed key is only read by the encryptions that
// share it.
std::shared_ptr<EVP_PKEY> importedKey(const std::string& keyText) {
  struct Imported {
    std::mutex mutex;
    std::string keyText;
    std::string storePath;  // the keychain store it was imported into
    std::shared_ptr<EVP_PKEY> key;
  };
  static Imported* last = new Imported;  // kept for the process, also while it exits
  const std::string storePath = VeskPlatform::Keychain::storePath();
  std::lock_guard<std::mutex> lock(last->mutex);
  if (last->key && last->keyText == keyText && last->storePath == storePath) return last->key;
  auto pkcs1 = VeskRSAEncryptor::addPublicKey(keyText);
  if (!pkcs1) pkcs1 = VeskRSAEncryptor::stripPublicKeyHeader(base64DecodeLenient(keyText));
  auto key = pkcs1 ? parseRSAPublicKey(*pkcs1) : nullptr;
  if (!key) return nullptr;  // not an RSA key: nothing kept, nothing to encrypt with
  last->keyText = keyText;
  last->storePath = storePath;
  last->key = key;
  return key;
}

}  // namespace

VeskRSAEncryptor::VeskRSAEncryptor(const std::string& keyText) {
  std::string cleaned;
  cleaned.reserve(keyText.size());
  for (char c : keyText)
    if (c != '\r' && c != '\n' && c != '\t' && c != ' ') cleaned.push_back(c);
  key = std::move(cleaned);
}

std::optional<std::string> VeskRSAEncryptor::stripPublicKeyHeader(const std::string& derKey) {
  static const unsigned char kRsaAlgorithmId[15] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                    0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
  const auto* b = reinterpret_cast<const unsigned char*>(derKey.data());
  const std::size_t n = derKey.size();
  if (n < 2 || b[0] != 0x30) return std::nullopt;
  std::size_t i = b[1] > 0x80 ? 2 + (b[1] - 0x80) : 2;
  if (i + 15 > n) return std::nullopt;
  for (std::size_t k = 0; k < 15; ++k)
    if (b[i + k] != kRsaAlgorithmId[k]) return std::nullopt;
  i += 15;
  if (i + 1 >= n || b[i] != 0x03) return std::nullopt;
  i = b[i + 1] > 0x80 ? i + 2 + (b[i + 1] - 0x80) : i + 2;
  if (i >= n || b[i] != 0x00) return std::nullopt;
  return derKey.substr(i + 1);
}

std::optional<std::string> VeskRSAEncryptor::addPublicKey(const std::string& keyText) {
  auto stripped = stripPublicKeyHeader(base64DecodeLenient(keyText));
  if (!stripped) return std::nullopt;

  std::lock_guard<std::mutex> lock(importMutex());
  VeskPlatform::Keychain store(kKeyType, kKeyItemClass);
  // The item already holds this key (every call after the first): nothing to rewrite.
  auto current = store.getData(kKeyTag);
  if (current.ok() && current.value && *current.value == *stripped) return current.value;
  // Delete whatever is under the tag, then add; a write that finds the item present counts as
  // done, which a file store never reports, so only a failed write ends the import.
  store.remove(kKeyTag);
  if (store.set(kKeyTag, *stripped)) return std::nullopt;
  auto stored = store.getData(kKeyTag);
  if (!stored.ok() || !stored.value) return std::nullopt;
  return stored.value;
}

std::optional<std::string> VeskRSAEncryptor::encryptData(const std::string& data) const {
  if (!key) return std::nullopt;
  auto pkey = importedKey(*key);
  if (!pkey) return std::nullopt;

  const int blockSize = EVP_PKEY_get_size(pkey.get());
  if (blockSize <= 11) return std::nullopt;
  const std::size_t chunkSize = static_cast<std::size_t>(blockSize) - 11;

  // One context per encryption (a context is not shared between threads), used for every chunk.
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    return std::nullopt;
  std::string cipher;
  cipher.reserve((data.size() / chunkSize + 1) * static_cast<std::size_t>(blockSize));
  for (std::size_t offset = 0; offset < data.size(); offset += chunkSize) {
    std::size_t length = std::min(chunkSize, data.size() - offset);
    const auto* in = reinterpret_cast<const unsigned char*>(data.data() + offset);
    std::size_t outLength = static_cast<std::size_t>(blockSize);
    std::string block(outLength, '\0');
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(block.data()), &outLength, in,
                         length) != 1)
      return std::nullopt;
    block.resize(outLength);
    cipher += block;
  }
  return base64(cipher);
}

}  // namespace VeskAPI
