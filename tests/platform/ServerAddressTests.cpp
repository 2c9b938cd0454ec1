#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "platform/foundation/ServerAddress.h"

using VeskPlatform::ServerAddress::isAccepted;
using VeskPlatform::ServerAddress::isRedirectAccepted;

namespace {

// What a transfer connects to for `url`, read by libcurl itself: "<scheme> <host>", or "" when
// curl refuses the text or finds no host in it.
std::string curlConnectsTo(const std::string& url) {
  CURLU* handle = curl_url();
  std::string out;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) {
    out = std::string(scheme) + " " + host;
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(handle);
  return out;
}

}  // namespace

// What goes to an SDK server carries the player's tokens and purchases: https to any host, plain
// http only to this device. The host judged is the one curl connects to, whatever the text looks
// like: curl takes one slash after the scheme, so a "://" further on is path, query or fragment
// and the loopback name behind it is not where the request goes. Each row states what curl reads
// (so the table keeps meaning what it says) and the verdict.
TEST(ServerAddress, HttpsAnywhereAndPlainHttpOnlyToTheDeviceCurlConnectsTo) {
  const struct {
    const char* url;
    const char* curlReads;  // "" when curl takes no host from it
    bool accepted;
  } rows[] = {
      {"https://sdk.example.com/", "https sdk.example.com", true},
      {"HTTPS://sdk.example.com", "https sdk.example.com", true},
      {"https://203.0.113.9:8443/base", "https 203.0.113.9", true},
      {"https:/sdk.example.com/x", "https sdk.example.com", true},
      {"http://127.0.0.1:9/", "http 127.0.0.1", true},
      {"http://127.8.9.10", "http 127.8.9.10", true},
      {"http://localhost:8080/", "http localhost", true},
      {"http://[::1]:8080/", "http [::1]", true},
      {"http://[0:0:0:0:0:0:0:1]/", "http [::1]", true},
      {"http://user@127.0.0.1/", "http 127.0.0.1", true},
      {"http://127.1/", "http 127.0.0.1", true},
      {"http://0x7f000001/", "http 127.0.0.1", true},
      {"http:/127.0.0.1:9/", "http 127.0.0.1", true},
      {"http:///localhost/", "http localhost", true},
      // Every way curl connects to this device without a resolver: "localhost" in any case (curl
      // resolves it itself), IPv4 loopback mapped into IPv6 (curl keeps the letters' case and only
      // some spellings are rewritten).
      {"http://LOCALHOST/", "http LOCALHOST", true},
      {"http://LocalHost:8080/", "http LocalHost", true},
      {"http://[::ffff:127.0.0.1]/", "http [::ffff:127.0.0.1]", true},
      {"http://[::FFFF:7f00:1]:9/", "http [::FFFF:7f00:1]", true},
      {"http://[0:0:0:0:0:ffff:7f00:1]/", "http [::ffff:127.0.0.1]", true},
      // Names of this device that curl leaves to the system's resolver, with their trailing dot:
      // where plain http goes is then the network's word, not this device's.
      {"http://localhost./", "http localhost.", false},
      {"http://LOCALHOST.:8080/", "http LOCALHOST.", false},
      {"http://127.0.0.1./", "http 127.0.0.1.", false},
      // IPv6 forms that leave this device or go nowhere.
      {"http://[::127.0.0.1]/", "http [::127.0.0.1]", false},
      {"http://[::ffff:203.0.113.9]/", "http [::ffff:203.0.113.9]", false},
      {"http://[::2]/", "http [::2]", false},
      // One slash: the host is what follows it.
      {"http:/203.0.113.7:18931/://127.0.0.1", "http 203.0.113.7", false},
      {"http:/evil.example/#://localhost/", "http evil.example", false},
      {"http:/host/x?://127.0.0.1", "http host", false},
      // User information before the host.
      {"http://127.0.0.1@sdk.example.com/", "http sdk.example.com", false},
      {"http://127.0.0.1:80@sdk.example.com/", "http sdk.example.com", false},
      {"http://127.0.0.1%2f@sdk.example.com/", "http sdk.example.com", false},
      {"http://127.0.0.1\\@sdk.example.com/", "http sdk.example.com", false},
      // Other devices, and names that only look like this one.
      {"http://sdk.example.com/", "http sdk.example.com", false},
      {"http://203.0.113.9", "http 203.0.113.9", false},
      {"http://128.0.0.1/", "http 128.0.0.1", false},
      {"http://127.0.0.1.example.com/", "http 127.0.0.1.example.com", false},
      {"http://localhost.example.com/", "http localhost.example.com", false},
      {"http://passport.localhost/", "http passport.localhost", false},
      // No http(s) address with a host.
      {"ftp://127.0.0.1/", "ftp 127.0.0.1", false},
      {"file:///tmp/x", "", false},
      {"sdk.example.com", "", false},
      {"//127.0.0.1/", "", false},
      {"http:127.0.0.1/", "", false},
      {"https://", "", false},
      {"https://sdk example.com/", "", false},
      {" http://127.0.0.1/", "", false},
      {"", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(curlConnectsTo(row.url), row.curlReads);
    EXPECT_EQ(isAccepted(row.url), row.accepted);
  }
  // A NUL ends the text for curl but not for the transfer, which refuses it.
  EXPECT_FALSE(isAccepted(std::string("http://127.0.0.1/\0x", 19)));
}

// A redirect is followed to https, and to plain http only from this device to this device: an
// https request, or one to another device, is never re-sent in clear. A relative "Location" is
// resolved against the address just requested, as curl resolves it.
TEST(ServerAddress, RedirectsGoToHttpsOrStayOnThisDevice) {
  const struct {
    const char* from;
    const char* location;
    bool followed;
  } rows[] = {
      {"https://sdk.example.com/a", "https://other.example.com/b", true},
      {"https://sdk.example.com/a", "/b", true},
      {"http://127.0.0.1:9/a", "https://sdk.example.com/b", true},
      {"http://127.0.0.1:9/a", "http://localhost:8/b", true},
      {"http://127.0.0.1:9/a", "/b?c=1", true},
      {"http://localhost:9/a", "b", true},
      {"https://127.0.0.1:9/a", "http://127.0.0.1:8/b", true},
      {"http://LOCALHOST:9/a", "http://[::ffff:127.0.0.1]:8/b", true},
      {"http://127.0.0.1:9/a", "http://localhost./b", false},
      {"http://localhost.:9/a", "http://127.0.0.1:8/b", false},
      {"https://sdk.example.com/a", "http://sdk.example.com/b", false},
      {"https://sdk.example.com/a", "http://127.0.0.1/b", false},
      {"http://passport.localhost:9/a", "http://127.0.0.1:9/b", false},
      {"http://127.0.0.1:9/a", "http://sdk.example.com/b", false},
      {"http://127.0.0.1:9/a", "//sdk.example.com/b", false},
      {"http://127.0.0.1:9/a", "http:/sdk.example.com/://127.0.0.1/", false},
      {"http://127.0.0.1:9/a", "http://127.0.0.1@sdk.example.com/", false},
      {"http://127.0.0.1:9/a", "ftp://127.0.0.1/b", false},
      {"http://127.0.0.1:9/a", "http://", false},
      {"not an address", "https://sdk.example.com/b", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.from) + " -> " + row.location);
    EXPECT_EQ(isRedirectAccepted(row.from, row.location), row.followed);
  }
}

// The transfers skip the environment's proxy exactly for the addresses that connect to this
// device: the address is read as a transfer reads it, so a text that names no scheme counts by
// the host curl connects to with the scheme it guesses, where isAccepted refuses it. Every
// spelling of this device counts: "localhost" in any case, loopback IPv4 mapped into IPv6, and a
// loopback name with a trailing dot (a proxy would resolve that on its own machine).
TEST(ServerAddress, ConnectsToLoopbackJudgesTheHostATransferConnectsTo) {
  const struct {
    const char* url;
    bool loopback;
  } rows[] = {
      {"http://127.0.0.1:9/", true},
      {"https://127.8.9.10/", true},
      {"http://localhost/", true},
      {"http://[::1]:8080/", true},
      {"http://0x7f000001/", true},
      {"http:/127.0.0.1:9/", true},
      {"ftp://127.0.0.1/", true},  // any scheme: the host decides
      {"127.0.0.1:9/x", true},     // no scheme: curl guesses http
      {"localhost:8080", true},
      {"[::1]:9/", true},
      {"http://127.0.0.1@sdk.example.com/", false},
      {"http:/sdk.example.com/://127.0.0.1", false},
      {"http://passport.localhost/", false},
      {"https://LOCALHOST/", true},
      {"https://LocalHost:8443/", true},
      {"https://localhost./", true},
      {"https://LOCALHOST.:9/", true},
      {"https://127.0.0.1./", true},
      {"http://127.1./", true},  // 127.0.0.1 without its dot, as curl reads it
      {"http://[::ffff:127.0.0.1]/", true},
      {"http://[::FFFF:7f00:1]/", true},
      {"http://[0:0:0:0:0:ffff:7f00:1]/", true},
      {"localhost.:9/x", true},
      {"LOCALHOST:9", true},
      {"http://localhost../", false},
      {"http://.localhost./", false},
      {"http://passport.localhost./", false},
      {"http://127.0.0.1.example./", false},
      {"http://[::127.0.0.1]/", false},  // IPv4-compatible: no connection at all
      {"http://[::ffff:128.0.0.1]/", false},
      {"https://sdk.example.com/", false},
      {"sdk.example.com", false},
      {"http:127.0.0.1/", false},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(VeskPlatform::ServerAddress::connectsToLoopback(row.url), row.loopback);
  }
  EXPECT_FALSE(isAccepted("127.0.0.1:9/x")) << "a server address names its scheme";
}

// A failure's log line names the server it tried, and nothing of the address that may carry a
// secret: no user or password, query or fragment.
TEST(ServerAddress, LoggableAddressKeepsSchemeHostPortAndPathOnly) {
  const struct {
    const char* url;
    const char* logged;
  } rows[] = {
      {"https://sdk.example.com/api/config/1001", "https://sdk.example.com/api/config/1001"},
      {"http://127.0.0.1:8080/config/app?sign=abc&token=t#frag",
       "http://127.0.0.1:8080/config/app"},
      {"https://user:secret@sdk.example.com/v3/login?password=x",
       "https://sdk.example.com/v3/login"},
      {"https://sdk.example.com", "https://sdk.example.com/"},
      {"sdk.example.com/x?y=1", "http://sdk.example.com/x"},  // as a transfer guesses it
      {"", ""},
      {"http://", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(VeskPlatform::ServerAddress::loggableAddress(row.url), row.logged);
  }
}
