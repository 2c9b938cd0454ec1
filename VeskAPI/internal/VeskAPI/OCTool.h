#pragma once

#include <optional>
#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Digest helpers for passwords and the Passport signature.
class OCTool {
 public:
  OCTool() = delete;

  // Base64 of the 16-byte MD5 digest of the text (24 characters). Nothing and the empty text are
  // returned as they came, not digested.
  static std::optional<std::string> signEncode(const std::optional<std::string>& text);
  // Base64 (standard alphabet, "=" padding, one line) of the bytes; nothing for no bytes.
  static std::optional<std::string> base64EncodedStringWithNSData(const std::string& data);
};

}  // namespace VeskAPI
