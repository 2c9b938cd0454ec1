#pragma once

// Marks the types and functions of libVeskKits.so, the stand-ins of the partner kits (share,
// sign-in, carrier login, analytics, attribution, crash reports), that the core, the plug-in
// modules, the demo and the tests link against. Everything else in the library is hidden.
#define VESKKITS_EXPORT __attribute__((visibility("default")))
