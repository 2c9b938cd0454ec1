#pragma once

#include <string>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform::ServerAddress {

// Whether requests that carry the player's tokens and purchases may go to a server at `url`:
// https to any host, plain http only to this device's loopback host (a local server in
// development). Anything else, a text that is no URL included, is refused. One rule for every
// server address a setting or a server's reply names, so the SDK and its modules refuse the same
// addresses.
//
// The address is read by the parser the transfers use (libcurl's URL API, as the HTTP session
// and the reporting client hand addresses to it): it must be an absolute address with a scheme
// and a host there, and the host checked is the one a request would connect to. Texts curl
// takes with one slash after the scheme ("http:/host/...") or an authority it normalises (an
// IPv4 address written in hex or as one number) are judged by what curl makes of them, not by
// how they look.
VESKPLATFORM_EXPORT bool isAccepted(const std::string& url);

// Whether a redirect from the address just requested (`from`, absolute) to `location` (the
// reply's "Location", resolved against `from` as curl resolves it when it follows) may be
// followed: to https always, to plain http only from this device's loopback host to this
// device's loopback host. A location curl cannot resolve is refused.
VESKPLATFORM_EXPORT bool isRedirectAccepted(const std::string& from, const std::string& location);

// Whether a transfer to `url` connects to this device's loopback host (isLoopbackHost, also
// written with one trailing dot, "localhost." or "127.0.0.1."): `url` is read as libcurl reads a
// transfer's address, so a text that names no scheme counts by the host curl would connect to
// with the scheme it guesses. The SDK's transfers to such an address go through no proxy, whatever
// the environment names (a proxy would reach its own machine's loopback, not this device's);
// every other keeps the environment's proxy.
//
// isAccepted and isRedirectAccepted take plain http only to an isLoopbackHost host, without the
// trailing-dot forms: curl leaves a name with a trailing dot to the system's resolver, and what
// carries tokens in clear goes only where curl itself connects to this device.
VESKPLATFORM_EXPORT bool connectsToLoopback(const std::string& url);

// What a log line may say of `url`, read as a transfer reads it: scheme, host, port and path, with
// no user name, password, query or fragment (they may hold secrets). "" when curl finds no host.
VESKPLATFORM_EXPORT std::string loggableAddress(const std::string& url);

// A host, written as curl writes it, that curl connects to this device's loopback interface
// without asking a resolver: "localhost" in any letter case, an IPv4 address in 127.0.0.0/8, or an
// IPv6 address (in brackets) that is ::1 or such an IPv4 address mapped (::ffff:127.0.0.1).
VESKPLATFORM_EXPORT bool isLoopbackHost(const std::string& host);

}  // namespace VeskPlatform::ServerAddress
