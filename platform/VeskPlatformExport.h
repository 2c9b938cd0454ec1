#pragma once

// Marks the types and functions of libVeskPlatform.so that other libraries and programs link
// against: the SDK's libraries and the game. Everything else in the library (helpers of its own
// sources, inline functions) is hidden, and so is what no header under include/VeskPlatform/
// declares.
#define VESKPLATFORM_EXPORT __attribute__((visibility("default")))
