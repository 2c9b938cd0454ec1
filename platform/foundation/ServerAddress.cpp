#include "platform/foundation/ServerAddress.h"

#include <strings.h>

#include <memory>
#include <optional>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace VeskPlatform::ServerAddress {

namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// What a transfer reads of an address: its scheme (lower case) and its host.
struct Endpoint {
  std::string scheme;
  std::string host;
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out = text;
  curl_free(text);
  return out;
}

// Sets `text` on `url` with `flags` (over the address the handle already holds, for a relative
// text) and reads back scheme and host; nothing when curl refuses the text or finds no host.
std::optional<Endpoint> endpoint(CURLU* url, const std::string& text, unsigned int flags) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return std::nullopt;
  auto scheme = part(url, CURLUPART_SCHEME);
  auto host = part(url, CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  return Endpoint{std::move(*scheme), std::move(*host)};
}

// The flags libcurl itself reads a transfer's address (CURLOPT_URL) with: a text that names no
// scheme gets the one curl guesses from its host ("http" for most), and a scheme this libcurl
// does not speak still parses (the transfer then fails as unsupported).
constexpr unsigned int kTransferFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;

bool isHTTP(const Endpoint& e) { return e.scheme == "http"; }
bool isHTTPS(const Endpoint& e) { return e.scheme == "https"; }

}  // namespace

bool isLoopbackHost(const std::string& host) {
  // curl connects "localhost" to the loopback address itself, in any letter case, without asking
  // the system's resolver.
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr address{};
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) != 1) return false;
    // ::1, or an IPv4 loopback address mapped into IPv6 (::ffff:127.x.y.z), which the kernel
    // delivers to that IPv4 address. (An IPv4-compatible ::127.x.y.z goes nowhere.)
    return IN6_IS_ADDR_LOOPBACK(&address) ||
           (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
  }
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool isAccepted(const std::string& url) {
  const UrlHandle handle(curl_url());
  if (!handle) return false;
  // Flags 0, not the transfer's kTransferFlags: without guessing, a text must name its scheme
  // (followed by one to three slashes) to parse at all, so a text that names none, which a
  // transfer would send to a host with a guessed scheme ("127.0.0.1:9/x" as http), is refused.
  // Every text this parse takes, the transfer reads with the same scheme and host: guessing only
  // acts where no scheme is named, and an unsupported scheme fails here either way.
  const auto e = endpoint(handle.get(), url, 0);
  return e && (isHTTPS(*e) || (isHTTP(*e) && isLoopbackHost(e->host)));
}

namespace {
// A loopback host written with one trailing dot ("localhost.", "127.0.0.1."): the same name of
// this device as a fully qualified one. curl keeps the dot and leaves the name to the system's
// resolver (the dotless name is judged as curl reads it, "127.1." as 127.0.0.1).
bool isLoopbackHostWithTrailingDot(const std::string& host) {
  if (host.size() < 2 || host.back() != '.' || host[host.size() - 2] == '.') return false;
  const UrlHandle handle(curl_url());
  if (!handle) return false;
  const auto e = endpoint(handle.get(), "http://" + host.substr(0, host.size() - 1) + "/", 0);
  return e && isLoopbackHost(e->host);
}
}  // namespace

bool connectsToLoopback(const std::string& url) {
  const UrlHandle handle(curl_url());
  if (!handle) return false;
  const auto e = endpoint(handle.get(), url, kTransferFlags);
  return e && (isLoopbackHost(e->host) || isLoopbackHostWithTrailingDot(e->host));
}

std::string loggableAddress(const std::string& url) {
  const UrlHandle handle(curl_url());
  if (!handle) return "";
  const auto e = endpoint(handle.get(), url, kTransferFlags);
  if (!e) return "";
  const auto port = part(handle.get(), CURLUPART_PORT);
  const auto path = part(handle.get(), CURLUPART_PATH);
  return e->scheme + "://" + e->host + (port ? ":" + *port : "") + path.value_or("/");
}

bool isRedirectAccepted(const std::string& from, const std::string& location) {
  const UrlHandle handle(curl_url());
  if (!handle) return false;
  const auto origin = endpoint(handle.get(), from, 0);
  if (!origin) return false;
  // Resolved over the origin with the flags curl uses when it follows a "Location".
  const auto target = endpoint(handle.get(), location, CURLU_URLENCODE | CURLU_ALLOW_SPACE);
  if (!target) return false;
  if (isHTTPS(*target)) return true;
  return isHTTP(*target) && isLoopbackHost(origin->host) && isLoopbackHost(target->host);
}

}  // namespace VeskPlatform::ServerAddress
