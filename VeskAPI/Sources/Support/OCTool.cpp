/*
 * Makes Base64 texts; signEncode encodes the raw MD5 bytes, not their hex form, and returns absent
 * or empty input unchanged.
 */
#include "VeskAPI/OCTool.h"

#include "Support/Digest.h"

namespace VeskAPI {

std::optional<std::string> OCTool::signEncode(const std::optional<std::string>& text) {
  if (!text || text->empty()) return text;
  return base64(md5Bytes(*text));
}

std::optional<std::string> OCTool::base64EncodedStringWithNSData(const std::string& data) {
  if (data.empty()) return std::nullopt;
  return base64(data);
}

}  // namespace VeskAPI
