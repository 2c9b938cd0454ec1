#pragma once

#include <cstddef>

#include "platform/kits/VeskKitsExport.h"

namespace VeskPlatform {

// For tests of the process's end.
struct VESKKITS_EXPORT AnalyticsKitTesting {
  // The lines of events tracked after the kit's files were closed at exit, on threads other than
  // the one that ends the process: those written whole, and those dropped (their write failed).
  struct LinesAfterTheClose {
    std::size_t written = 0;
    std::size_t dropped = 0;
  };
  static LinesAfterTheClose linesAfterTheClose();
  // Whether the queue's write-out at exit began: from then on a line is written on the thread
  // that tracks it.
  static bool writtenOutAtExit();
};

}  // namespace VeskPlatform
