#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "VeskAPI/WebControllerDelegate.h"
#include "platform/webkit/WKFrameInfo.h"
#include "platform/webkit/WKScriptMessage.h"

namespace VeskAPI {

// The receiving side of the web page bridge. A page posts to two script-message names:
// "closeEvent" (any body) closes the page; "vesk" carries a command, the text of a JSON object
// {"cmd": text, "args": object}. The command "close" closes the page; any other message object
// goes to the delegate as it came.
//
// Only the main frame of the page's own origin (where its first navigation landed) may talk to
// the SDK: a message from a subframe (an iframe, whatever its origin) or from a page of another
// origin the main frame went on to is refused and logged with its name and sender, never its body.
//
// Registered under both names on the web view's user-content controller, which holds it; its
// delegate (the page controller) is held weakly. Main thread only.
class JSBridgeHandler : public VeskPlatform::WKScriptMessageHandler {
 public:
  // Why a "vesk" body is not a message object.
  enum class DataError { invalidMessageBody, invalidData, invalidDictionary };

  JSBridgeHandler() = default;

  const std::string closeEvent = "closeEvent";
  const std::string veskEvent = "vesk";
  std::weak_ptr<WebControllerDelegate> delegate;
  // The origin of the document the page's first navigation committed (after allowed redirects);
  // nothing until then (every message is refused).
  std::optional<VeskPlatform::WKSecurityOrigin> pageOrigin;

  void userContentController(VeskPlatform::WKUserContentController& controller,
                             const VeskPlatform::WKScriptMessage& message) override;

  // A "vesk" body as a message object: the body must be a text of valid UTF-8 holding a JSON
  // object.
  static std::variant<nlohmann::json, DataError> decode(const nlohmann::json& body);
  static const char* describe(DataError error);
};

}  // namespace VeskAPI
