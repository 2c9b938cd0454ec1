// Which texts make an address, and what the application can open.
#include <gtest/gtest.h>

#include "platform/foundation/URL.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationTesting.h"

using VeskPlatform::URL;

TEST(URLTest, AcceptsOnlyAddressCharactersAndWellFormedEscapes) {
  // The same three non-ASCII bytes fail when raw but pass when written as %E4%BD%A0. An escape
  // needs two hex digits: "%G0" has a wrong one and "%4" ends too early.
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"https://example.com/path?q=1&r=%E4%BD%A0#frag", true},
      {"line://msg/text/hello", true},
      {"relative/path", true},
      {"", false},
      {"https://example.com/a b", false},
      {"https://example.com/\xE4\xBD\xA0", false},
      {"https://example.com/%G0", false},
      {"https://example.com/%4", false},
      {"https://exa\nmple.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(URL::make(c.text).has_value(), c.valid) << c.text;
  // The scheme comes back in lower case, while the host keeps its spelling and loses the user and
  // the port.
  const auto url = URL::make("HTTPS://user@Example.com:8080/x");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "Example.com");
}

// The host is in the authority, which "//" right behind the scheme opens; a "://" further on is
// part of the path, query or fragment and names no host.
TEST(URLTest, TheHostIsTheAuthorityRightBehindTheScheme) {
  // In "http:/evil.example/#://localhost/" one slash follows the scheme, so there is no authority.
  // A plain search for "://" would wrongly give localhost.
  const struct {
    const char* text;
    const char* host;
  } cases[] = {
      {"https://user@Example.com:8080/x", "Example.com"},
      {"http://[::1]:8080/", "[::1]"},
      {"naverapp://thirdPartyLoginResult?code=1", "thirdPartyLoginResult"},
      {"http:/203.0.113.7:18931/://127.0.0.1", ""},
      {"http:/evil.example/#://localhost/", ""},
      {"http:/host/x?://127.0.0.1", ""},
      {"mailto:a@example.com?body=://b", ""},
      {"relative/path://localhost", ""},
  };
  for (const auto& c : cases) {
    const auto url = URL::make(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->host(), c.host) << c.text;
  }
}

TEST(UIApplicationTest, OpensWebAddressesAndRegisteredSchemesOnly) {
  auto& app = VeskPlatform::UIApplication::shared();
  // The application object is shared by the process and the list below is compared whole, so the
  // test starts from a reset.
  VeskPlatform::UIApplicationTesting::reset();
  app.open(*URL::make("https://example.com/a?b=c"));
  app.open(*URL::make("line://msg"));
  app.open(*URL::make("https:///nohost"));
  app.registerScheme("line");
  app.open(*URL::make("line://msg"));
  EXPECT_EQ(app.openedURLs(),
            (std::vector<std::string>{"https://example.com/a?b=c", "line://msg"}));
}
