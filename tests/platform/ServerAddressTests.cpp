#include <gtest/gtest.h>

#include "platform/foundation/ServerAddress.h"

using VeskPlatform::ServerAddress::isAccepted;

// What goes to an SDK server carries the player's tokens and purchases: https to any host, plain
// http only to this device. Hosts that merely look like the loopback are not it.
TEST(ServerAddress, HttpsAnywhereAndPlainHttpOnlyToThisDevice) {
  const struct {
    const char* url;
    bool accepted;
  } rows[] = {
      {"https://sdk.example.com/", true},
      {"HTTPS://sdk.example.com", true},
      {"https://203.0.113.9:8443/base", true},
      {"http://127.0.0.1:9/", true},
      {"http://127.8.9.10", true},
      {"http://localhost:8080/", true},
      {"http://[::1]:8080/", true},
      {"http://user@127.0.0.1/", true},
      {"http://sdk.example.com/", false},
      {"http://203.0.113.9", false},
      {"http://128.0.0.1/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://localhost.example.com/", false},
      {"http://127.0.0.1@sdk.example.com/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///tmp/x", false},
      {"sdk.example.com", false},
      {"https://", false},
      {"https://sdk example.com/", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(isAccepted(row.url), row.accepted) << row.url;
}
