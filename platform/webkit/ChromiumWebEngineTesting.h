#pragma once

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// For tests of how ChromiumWebEngine::startProcess() keeps the game's descriptors from the program.
struct VESKPLATFORM_EXPORT ChromiumWebEngineTesting {
  // From now on processes are started as on a kernel without close_range (true), or as usual.
  static void startWithoutCloseRange(bool without);
  // How many close calls the last process start made for descriptors 5 and up (none when
  // close_range closed them at once).
  static long closesOfTheLastStart();
};

}  // namespace VeskPlatform
