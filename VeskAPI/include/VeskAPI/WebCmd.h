#pragma once

#include <optional>
#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The commands of the web page bridge that the SDK names: closing the page, and the result of a
// captcha. A page may send other commands; they reach the page's delegate as they came.
enum class WebCmd {
  close,          // "close"
  createCaptcha,  // "captcha_result"
};

VESKAPI_EXPORT const char* rawValue(WebCmd cmd);
// The command whose raw value is exactly `raw`; nothing for any other text.
VESKAPI_EXPORT std::optional<WebCmd> webCmdFromRaw(const std::string& raw);

}  // namespace VeskAPI
