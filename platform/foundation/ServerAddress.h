#pragma once

#include <string>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform::ServerAddress {

// Whether requests that carry the player's tokens and purchases may go to a server at `url`:
// https to any host, plain http only to this device's loopback host (a local server in
// development). Anything else, a text that is no URL included, is refused. One rule for every
// server address a setting names, so the SDK and its modules refuse the same addresses.
VESKPLATFORM_EXPORT bool isAccepted(const std::string& url);

// "localhost", "[::1]" or an IPv4 address in 127.0.0.0/8.
VESKPLATFORM_EXPORT bool isLoopbackHost(const std::string& host);

}  // namespace VeskPlatform::ServerAddress
