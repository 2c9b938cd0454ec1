#pragma once

#include <cstdint>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Settings of the shared HTTP session.
struct VeskHTTPClientOptions {
  const std::int64_t requestTimeoutSeconds;  // time-out of each whole exchange, in seconds

  explicit VeskHTTPClientOptions(std::int64_t requestTimeoutSeconds)
      : requestTimeoutSeconds(requestTimeoutSeconds) {}

  // 15 seconds.
  static VeskHTTPClientOptions defaultVeskHTTPClientOptions() { return VeskHTTPClientOptions(15); }
};

}  // namespace VeskAPI
