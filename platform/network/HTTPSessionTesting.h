#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// For tests: the time-out that sessions give curl for each transfer, so that a test knows the
// time-out a request runs under without waiting for it to pass.
struct VESKPLATFORM_EXPORT HTTPSessionTesting {
  // Writes down every transfer a session is asked for while it lives (one at a time), on the
  // asking thread before `request` returns: a test that counts what reached a server knows what
  // is still on its way. Any thread reads it.
  class VESKPLATFORM_EXPORT Recording {
   public:
    Recording();
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // The time-outs in milliseconds of the transfers whose address (query included) contains
    // `addressPart`, in the order they started.
    std::vector<std::int64_t> timeoutsMs(const std::string& addressPart) const;
  };
};

}  // namespace VeskPlatform
