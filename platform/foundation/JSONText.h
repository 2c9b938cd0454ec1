#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "VeskPlatform/VeskPlatformExport.h"

// Reading and writing JSON texts that come from outside the SDK (the game, the servers, files on
// disk, web pages). Every such text is parsed through here: a document nested deeper than
// kMaxDepth is unreadable, so that no recursive walk over it (copy, dump, our own writers) can
// exhaust a thread's stack. Thread-safe: no state.
namespace VeskPlatform::JSONText {

// No real document of the servers, the game or our own files comes near this depth.
constexpr std::size_t kMaxDepth = 256;

// Deepest nesting of arrays and objects in `text` (brackets inside strings do not count); counting
// stops once it passes `limit`, so the result is at most limit + 1. Linear, no allocation.
VESKPLATFORM_EXPORT std::size_t nestingDepth(std::string_view text, std::size_t limit = kMaxDepth);

// The value of `text`, or a discarded value (`is_discarded()`) when it is not JSON or is nested
// deeper than kMaxDepth. Never throws.
VESKPLATFORM_EXPORT nlohmann::json parse(std::string_view text);
VESKPLATFORM_EXPORT nlohmann::ordered_json parseOrdered(std::string_view text);

// Compact text of `value`; invalid UTF-8 in its strings is written as U+FFFD. Never throws.
VESKPLATFORM_EXPORT std::string dump(const nlohmann::json& value);
VESKPLATFORM_EXPORT std::string dump(const nlohmann::ordered_json& value);

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal ill-formed
// subpart); well-formed text is returned unchanged.
VESKPLATFORM_EXPORT std::string validUtf8(std::string_view bytes);

}  // namespace VeskPlatform::JSONText
