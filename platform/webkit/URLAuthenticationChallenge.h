#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// A server's certificate chain as the platform's standard trust evaluation sees it. The engines
// make it; the evaluation's verdict is fixed by the one who checked the chain (the real browser
// checks certificates itself and never turns that off).
class VESKPLATFORM_EXPORT SecTrust {
 public:
  SecTrust(std::string host, bool passesEvaluation)
      : host_(std::move(host)), passes_(passesEvaluation) {}
  const std::string& host() const { return host_; }
  // The standard evaluation: true when the chain is trusted for the host.
  bool evaluate() const { return passes_; }

 private:
  std::string host_;
  bool passes_;
};

struct VESKPLATFORM_EXPORT URLProtectionSpace {
  static constexpr const char* kServerTrust = "NSURLAuthenticationMethodServerTrust";
  std::string host;
  int port = 0;
  std::string protocol;
  std::string authenticationMethod = kServerTrust;
  std::shared_ptr<SecTrust> serverTrust;  // set for server-trust challenges
};

struct VESKPLATFORM_EXPORT URLAuthenticationChallenge {
  URLProtectionSpace protectionSpace;
};

// A credential that answers a challenge; for a server trust, it says "trust this chain".
struct VESKPLATFORM_EXPORT URLCredential {
  static URLCredential forTrust(std::shared_ptr<SecTrust> trust) {
    URLCredential credential;
    credential.trust = std::move(trust);
    return credential;
  }
  std::shared_ptr<SecTrust> trust;
};

enum class URLSessionAuthChallengeDisposition {
  useCredential,
  performDefaultHandling,
  cancelAuthenticationChallenge,
  rejectProtectionSpace
};

}  // namespace VeskPlatform
