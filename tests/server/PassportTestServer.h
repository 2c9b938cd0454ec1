#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "platform/HttpTestServer.h"
#include "testing/VeskDevKeys.h"

namespace VeskTesting {

// A minimal Passport stand-in for the call tests: a loopback server whose requests are read back
// the way the Passport server reads them (query pairs percent-decoded, personal fields decrypted
// with the development private key, signature recomputed with the Passport app key).
class PassportTestServer {
 public:
  // One request as Passport sees it.
  struct Call {
    std::string method;
    std::string path;                           // "/passport/v3/<word>"
    std::vector<std::string> keys;              // query keys in order, "sign" excluded
    std::map<std::string, std::string> raw;     // values as sent (personal fields encrypted)
    std::map<std::string, std::string> params;  // values with personal fields decrypted
    bool signatureValid = false;
    std::string body;
    std::size_t headerCount = 0;
    std::string word() const { return path.substr(path.rfind('/') + 1); }
  };

  explicit PassportTestServer(std::string appKey) : appKey_(std::move(appKey)) {}

  // The Passport server address as the configuration record holds it (no trailing slash).
  std::string address() const { return server.url("/passport"); }

  std::vector<Call> calls() const {
    std::vector<Call> out;
    for (const auto& request : server.received()) out.push_back(read(request));
    return out;
  }

  // Decrypts the Base64 of concatenated RSA PKCS#1 v1.5 blocks; nothing when it does not decrypt.
  static std::optional<std::string> decrypt(const std::string& base64Text) {
    FILE* file = std::fopen(kDevPassportPrivateKeyPath, "r");
    if (!file) return std::nullopt;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        PEM_read_PrivateKey(file, nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::fclose(file);
    if (!key) return std::nullopt;
    std::string cipher = base64Decode(base64Text);
    const auto block = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
    if (cipher.empty() || cipher.size() % block != 0) return std::nullopt;
    std::string plain;
    for (std::size_t offset = 0; offset < cipher.size(); offset += block) {
      std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(
          EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
      EVP_PKEY_decrypt_init(ctx.get());
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
      std::string out(block, '\0');
      std::size_t length = block;
      if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                           reinterpret_cast<const unsigned char*>(cipher.data() + offset),
                           block) != 1) {
        return std::nullopt;
      }
      plain += out.substr(0, length);
    }
    return plain;
  }

  HttpTestServer server;

 private:
  static bool isPersonal(const std::string& key) {
    static const char* const kPersonal[] = {"passportId", "phone",    "email",
                                            "cardId",     "name",     "deviceId",
                                            "idCardNo",   "realName", "bindPhone"};
    for (const char* name : kPersonal) {
      if (key == name) return true;
    }
    return false;
  }

  static std::string percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(text[i]);
      }
    }
    return out;
  }

  static std::string base64Decode(const std::string& text) {
    std::string out(text.size(), '\0');
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size()));
    if (length < 0) return {};
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
  }

  // Base64 of the MD5 digest, as the server computes the signature.
  static std::string md5Base64(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest,
                                 static_cast<int>(size));
    out.resize(static_cast<std::size_t>(length));
    return out;
  }

  Call read(const ReceivedRequest& request) const {
    Call call;
    call.method = request.method;
    call.path = request.path;
    call.body = request.body;
    call.headerCount = request.headers.size();
    auto mark = request.target.find('?');
    std::string query = mark == std::string::npos ? "" : request.target.substr(mark + 1);
    std::string signedText, sign;
    for (std::size_t start = 0; start < query.size();) {
      auto end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      std::string pair = query.substr(start, end - start);
      start = end + 1;
      auto eq = pair.find('=');
      std::string key = percentDecode(pair.substr(0, eq));
      std::string value = eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1));
      if (key == "sign") {
        sign = value;
        continue;
      }
      call.keys.push_back(key);
      call.raw[key] = value;
      call.params[key] = isPersonal(key) ? decrypt(value).value_or("<undecryptable>") : value;
    }
    // The server signs the pairs in ascending key order, whatever order they arrived in.
    for (const auto& [key, value] : call.raw) {
      signedText += (signedText.empty() ? "" : "&") + key + "=" + value;
    }
    std::string word = call.word();
    call.signatureValid =
        !sign.empty() && sign == md5Base64(signedText + ":" + word + ":" + appKey_);
    return call;
  }

  std::string appKey_;
};

}  // namespace VeskTesting
