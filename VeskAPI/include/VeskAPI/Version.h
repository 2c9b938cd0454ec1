#pragma once

namespace VeskAPI {

// Version texts of the SDK.
struct Version {
  static constexpr const char* SDKVersion = "2.6.18";
  // Channel version sent to Passport, the configuration server and session verification.
  static constexpr const char* channelVersion = "5.2.0";
  // Channel name of configuration, orders and cancellations.
  static constexpr const char* channelName = "ios_varloskApple";
};

}  // namespace VeskAPI
