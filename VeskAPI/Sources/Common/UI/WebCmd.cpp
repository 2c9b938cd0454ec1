/*
 * Converts web commands to their texts and back, with rawValue as the single source of the texts.
 */
#include "VeskAPI/WebCmd.h"

namespace VeskAPI {

const char* rawValue(WebCmd cmd) {
  switch (cmd) {
    case WebCmd::close:
      return "close";
    case WebCmd::createCaptcha:
      return "captcha_result";
  }
  return "";
}

std::optional<WebCmd> webCmdFromRaw(const std::string& raw) {
  // A new command must join this list, or its text yields nullopt.
  for (const WebCmd cmd : {WebCmd::close, WebCmd::createCaptcha}) {
    if (raw == rawValue(cmd)) return cmd;
  }
  return std::nullopt;
}

}  // namespace VeskAPI
