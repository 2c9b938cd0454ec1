#pragma once

// Marks the types and functions of libVeskPlatform.so that other libraries and programs link
// against: the core, the partner kits' stand-ins, the plug-in modules, the reporting client, games,
// the emulator and the tests. Everything else in the library (helpers of its own sources, inline
// functions) is hidden. The installed copy of the library also keeps local what is marked here but
// declared in no installed header (VeskPlatformInternal.map): the tests' hooks and the engines.
#define VESKPLATFORM_EXPORT __attribute__((visibility("default")))
