#pragma once

#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/webkit/URLRequest.h"

namespace VeskPlatform {

// The origin of a frame's document: scheme, host and port (0 for the scheme's default port).
struct VESKPLATFORM_EXPORT WKSecurityOrigin {
  std::string protocol;  // lower case, without ":" ("https")
  std::string host;
  int port = 0;

  // The origin of an absolute address ("" parts when it has none). A port equal to the scheme's
  // default (80 for http, 443 for https) is 0.
  static WKSecurityOrigin of(const std::string& address);
  // "protocol://host[:port]".
  std::string text() const;
  bool operator==(const WKSecurityOrigin& other) const {
    return protocol == other.protocol && host == other.host && port == other.port;
  }
  bool operator!=(const WKSecurityOrigin& other) const { return !(*this == other); }
};

// Which frame of a page something came from or goes to: the page's main frame or one of its
// frames (iframes), the frame's current request and its document's origin.
struct VESKPLATFORM_EXPORT WKFrameInfo {
  bool isMainFrame = true;
  URLRequest request;
  WKSecurityOrigin securityOrigin;
};

}  // namespace VeskPlatform
