#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/logging/JSONEscape.h"
#include "platform/logging/LogLevel.h"
#include "platform/logging/MetadataValue.h"

// Text helpers shared by the log handlers.
namespace VeskAPI::LogText {

// The largest capacity a thread keeps in its line buffer after a line: an occasional huge line
// does not stay allocated for the thread's whole life.
inline constexpr std::size_t kKeptBufferCapacity = 64 * 1024;

// What a masked metadata value is written as.
inline constexpr const char* kRedacted = "<redacted>";

// True for keys that name a secret, judged by the whole words of the key (split at "_", "-", ".",
// spaces and letter-case changes): tokens, secrets, passwords, signatures, keys, DSNs, cookies,
// credentials, tickets, sessions, and the verification codes sent by SMS or e-mail. A server's
// result code ("code", "innerCode"), a status ("status-code") and words that merely contain one
// ("author", "monkey", "signal", "sessionCount", "signInScreen") stay visible.
bool isSecretKey(std::string_view key);
// Appends the text of one metadata value under `key`: kRedacted for a secret key, otherwise the
// value's description with every secret key inside nested dictionaries masked, at any depth.
void appendMetadataText(std::string& out, const std::string& key,
                        const VeskPlatform::MetadataValue& value);

// Appends the time of the record being logged on this thread (VeskPlatform::LogRecordTime) as the
// date text of the SDK, "2024-03-01T12:34:56.789+0800". The text of the latest millisecond is kept
// per thread, so the lines of one record, and the records of one millisecond, format it once.
void appendRecordTime(std::string& out);

// One text per level, made once by a handler from the level's name, so that a line appends the
// part around its level in one step.
using LevelTexts = std::array<std::string, 7>;
template <typename Make>
LevelTexts makeLevelTexts(Make make) {
  LevelTexts texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    texts[i] = make(VeskPlatform::toString(static_cast<VeskPlatform::LogLevel>(i)));
  }
  return texts;
}
inline const std::string& levelText(const LevelTexts& texts, VeskPlatform::LogLevel level) {
  const auto index = static_cast<std::size_t>(level);
  return texts[index < texts.size() ? index : 0];
}

// Appends "File.ext#42": the last "/"-separated piece of the call-site file and the line number.
void appendCaller(std::string& out, std::string_view file, unsigned line);
// The last "/"-separated piece of a call-site file.
std::string_view callerFile(std::string_view file);

// JSON string literals and their content, as the log file writes them.
inline void appendJSONString(std::string& out, std::string_view text) {
  VeskPlatform::JSONEscape::appendString(out, text);
}
inline void appendJSONContent(std::string& out, std::string_view text) {
  VeskPlatform::JSONEscape::appendContent(out, text);
}

// Prints one console line (the log file's own diagnostics) in a single write to the SDK's console,
// the system log's output (VeskPlatform::OSLog::print): standard error unless the game chose
// another descriptor or none. A destructor that runs while the process exits may call it.
void printDiagnostic(const std::string& text);

// Whether the calling thread has begun to end: its thread-local objects are being destroyed. On the
// thread that ends the process this is the first step of the exit, before any static object is
// destroyed. The handlers drop every record logged from then on (by a destructor that runs at
// exit, or by what one sets off): the game's delegate slot, the clock and the handlers' own
// buffers may be gone, and the game is not called while it exits. The first call on a thread
// starts watching it; the logging set-up calls it on the thread that starts the SDK.
bool threadIsEnding();

}  // namespace VeskAPI::LogText
