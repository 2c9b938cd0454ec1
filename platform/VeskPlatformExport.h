#pragma once

// Marks the types and functions of libVeskPlatform.so that other libraries and programs link
// against: the core, the plug-in modules, the reporting client, games, the emulator and the tests.
// Everything else in the library (helpers of its own sources, inline functions) is hidden.
#define VESKPLATFORM_EXPORT __attribute__((visibility("default")))
