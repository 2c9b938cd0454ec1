#pragma once

#include <cstdint>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/foundation/Clock.h"

namespace VeskPlatform {

// The wall time of the record a logger is handing to its handler on this thread. The clock is read
// once per record, on the first ask, so every handler that record reaches (each one behind a
// multiplexing handler) writes the same time. A handler called directly, outside a logger's call,
// reads the clock on every ask.
class VESKPLATFORM_EXPORT LogRecordTime {
 public:
  static Clock::WallTime now();

  // Marks one record on this thread for the life of the object; a record logged while another is
  // being handled (by a handler that logs) gets its own time, and the outer record keeps its own.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::uint64_t previousRecord_;
    std::uint64_t previousReadFor_;
    Clock::WallTime previousTime_;
  };
};

}  // namespace VeskPlatform
