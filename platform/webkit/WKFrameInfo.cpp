/*
 * Turns an address into a comparable origin and an origin back into text. Parsing narrows the
 * address step by step, from scheme to authority to host and port, lower-casing scheme and host so
 * that equality can compare the parts directly. An address without a scheme yields empty parts,
 * for which text() returns an empty string.
 */
#include "platform/webkit/WKFrameInfo.h"

#include <cctype>

namespace VeskPlatform {

WKSecurityOrigin WKSecurityOrigin::of(const std::string& address) {
  WKSecurityOrigin origin;
  const auto schemeEnd = address.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) return origin;
  for (std::size_t i = 0; i < schemeEnd; ++i)
    origin.protocol.push_back(
        static_cast<char>(std::tolower(static_cast<unsigned char>(address[i]))));
  auto authority = address.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const auto at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string portText;
  // An IPv6 host has colons of its own, so its port is looked for only after the closing bracket.
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return {origin.protocol, "", 0};
    origin.host = authority.substr(0, close + 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      portText = authority.substr(close + 2);
  } else {
    const auto colon = authority.find(':');
    origin.host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  for (auto& c : origin.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Five digits at most reach stoi, so it cannot overflow; other port text leaves 0.
  if (!portText.empty() && portText.size() <= 5 &&
      portText.find_first_not_of("0123456789") == std::string::npos) {
    origin.port = std::stoi(portText);
  }
  if ((origin.protocol == "http" && origin.port == 80) ||
      (origin.protocol == "https" && origin.port == 443)) {
    origin.port = 0;
  }
  return origin;
}

std::string WKSecurityOrigin::text() const {
  if (protocol.empty()) return "";
  std::string text = protocol + "://" + host;
  if (port != 0) text += ":" + std::to_string(port);
  return text;
}

}  // namespace VeskPlatform
