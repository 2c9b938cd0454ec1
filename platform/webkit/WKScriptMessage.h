#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/webkit/WKFrameInfo.h"

namespace VeskPlatform {

// A message a page posted with window.webkit.messageHandlers.<name>.postMessage(body): the
// handler's name, the body as the page's value (a text stays a JSON string; objects, arrays,
// numbers, booleans and null keep their JSON types) and the frame that posted it, with the
// frame's real origin as the engine knows it (never what the page claims).
struct VESKPLATFORM_EXPORT WKScriptMessage {
  std::string name;
  nlohmann::json body;
  WKFrameInfo frameInfo;
};

class WKUserContentController;

// Receives the messages posted under the names it is registered for. Called on the main queue.
class VESKPLATFORM_EXPORT WKScriptMessageHandler {
 public:
  virtual ~WKScriptMessageHandler() = default;
  virtual void userContentController(WKUserContentController& controller,
                                     const WKScriptMessage& message) = 0;
};

}  // namespace VeskPlatform
