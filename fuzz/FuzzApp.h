#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

// What every fuzz program shares: one app laid out per process, and the fuzzer's bytes as text.
namespace VeskFuzz {

// The bundle settings of the fuzzed app (app 1001, plan 7, key "appkey-1001").
nlohmann::json defaultInfo();

// Lays out the process's app once, from LLVMFuzzerInitialize: a fresh temporary folder holding the
// app root and a bundle whose Info.plist holds `info`, a manual clock, and loggers that format every
// record but write it nowhere. No HTTP client is set up, so a server call fails without sending.
// The folder is removed when the process exits.
void setUpApp(const nlohmann::json& info = defaultInfo());
// The temporary folder of setUpApp().
const std::string& appFolder();

// Ends one input: runs the main-queue work that is ready (completions of calls that failed without
// sending) and empties the history that the HUD and the URL opener keep for tests, so that a long
// run does not grow.
void finishInput();

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at the first occurrence of `separator` (a byte the seeds use between parts);
// the second part is empty when there is none.
std::pair<std::string_view, std::string_view> splitAt(std::string_view bytes, char separator);

}  // namespace VeskFuzz
