#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/HttpTestServer.h"
#include "support/ReferenceCrypto.h"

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

  Call read(const ReceivedRequest& request) const {
    Call call;
    call.method = request.method;
    call.path = request.path;
    call.body = request.body;
    call.headerCount = request.headers.size();
    auto mark = request.target.find('?');
    std::string query = mark == std::string::npos ? "" : request.target.substr(mark + 1);
    std::string sign;
    for (std::size_t start = 0; start < query.size();) {
      auto end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      std::string pair = query.substr(start, end - start);
      start = end + 1;
      auto eq = pair.find('=');
      std::string key = Reference::percentDecode(pair.substr(0, eq));
      std::string value =
          eq == std::string::npos ? "" : Reference::percentDecode(pair.substr(eq + 1));
      if (key == "sign") {
        sign = value;
        continue;
      }
      call.keys.push_back(key);
      call.raw[key] = value;
      call.params[key] = isPersonal(key)
                             ? Reference::decryptPersonalField(value).value_or("<undecryptable>")
                             : value;
    }
    // The server signs the pairs in ascending key order, whatever order they arrived in.
    const std::string signedText = Reference::canonicalQuery(call.raw);
    call.signatureValid =
        !sign.empty() &&
        sign == Reference::base64Md5(signedText + ":" + call.word() + ":" + appKey_);
    return call;
  }

  std::string appKey_;
};

}  // namespace VeskTesting
