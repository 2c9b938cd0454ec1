#pragma once

#include <string>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// The error a web view reports: a domain, a code of that domain and a text for people. Loads that
// fail on the network use the URL-loading domain and its codes; engine-side failures (script
// errors, a stopped web process) use the web-kit domain.
struct VESKPLATFORM_EXPORT WKError {
  static constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
  static constexpr const char* kWebKitErrorDomain = "WKErrorDomain";

  // Codes of the URL-loading domain.
  static constexpr long kUnknown = -1;
  static constexpr long kCancelled = -999;
  static constexpr long kBadURL = -1000;
  static constexpr long kTimedOut = -1001;
  static constexpr long kUnsupportedURL = -1002;
  static constexpr long kCannotFindHost = -1003;
  static constexpr long kCannotConnectToHost = -1004;
  static constexpr long kNetworkConnectionLost = -1005;
  static constexpr long kNotConnectedToInternet = -1009;
  static constexpr long kBadServerResponse = -1011;
  static constexpr long kServerCertificateUntrusted = -1202;
  // Codes of the web-kit domain.
  static constexpr long kWebContentProcessTerminated = 2;
  static constexpr long kJavaScriptExceptionOccurred = 4;
  static constexpr long kJavaScriptResultTypeIsUnsupported = 5;
  static constexpr long kFrameLoadInterruptedByPolicyChange = 102;

  std::string domain = kURLErrorDomain;
  long code = kUnknown;
  std::string localizedDescription;

  // "<description> (<domain> <code>)", for logs.
  std::string text() const;
};

}  // namespace VeskPlatform
