#include "platform/foundation/ServerAddress.h"

#include "platform/foundation/URL.h"
#include <arpa/inet.h>
#include <netinet/in.h>

namespace VeskPlatform::ServerAddress {

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool isAccepted(const std::string& url) {
  const auto parsed = URL::make(url);
  if (!parsed || parsed->host().empty()) return false;
  const auto scheme = parsed->scheme();
  return scheme == "https" || (scheme == "http" && isLoopbackHost(parsed->host()));
}

}  // namespace VeskPlatform::ServerAddress
