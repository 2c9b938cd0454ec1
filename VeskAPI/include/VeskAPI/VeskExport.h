#pragma once

// Marks the types and functions that games and plug-in modules link against.
#define VESKAPI_EXPORT __attribute__((visibility("default")))
