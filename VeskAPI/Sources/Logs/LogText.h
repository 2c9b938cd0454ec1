#pragma once

#include <string>
#include <string_view>

#include "platform/logging/MetadataValue.h"

// Text helpers shared by the log handlers.
namespace VeskAPI::LogText {

// What a masked metadata value is written as.
inline constexpr const char* kRedacted = "<redacted>";

// True for keys that name a secret (tokens, passwords, keys, signatures, codes, ...), any letter
// case.
bool isSecretKey(const std::string& key);
// The metadata with every value under a secret key replaced by kRedacted, at any depth of nested
// objects and arrays.
VeskPlatform::Metadata redacted(const VeskPlatform::Metadata& metadata);

// Appends "File.ext#42": the last "/"-separated piece of the call-site file and the line number.
void appendCaller(std::string& out, std::string_view file, unsigned line);
// The last "/"-separated piece of a call-site file.
std::string_view callerFile(std::string_view file);

// Appends `text` as a JSON string literal: quotation mark, reverse solidus and control characters
// escaped, everything else as is.
void appendJSONString(std::string& out, std::string_view text);
// The same without the enclosing quotation marks.
void appendJSONContent(std::string& out, std::string_view text);

// Prints one diagnostic line to standard output in a single write.
void printDiagnostic(const std::string& text);

}  // namespace VeskAPI::LogText
