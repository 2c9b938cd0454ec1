/*
 * Filters script messages from a web page and turns the accepted ones into delegate calls. The
 * name is checked first, then the sender, and only then is the body read. A close event goes
 * straight to the delegate, while a vesk body passes through decode, which yields either the JSON
 * object or the reason for refusing it. Refusals are logged, except for an unknown name, which is
 * dropped silently.
 */
#include "Common/UI/JSBridgeHandler.h"

#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/JSONText.h"

namespace VeskAPI {

namespace {
const VeskPlatform::Logger& logger() { return VeskLogger::defaultLogger(); }
}  // namespace

const char* JSBridgeHandler::describe(DataError error) {
  switch (error) {
    case DataError::invalidMessageBody:
      return "The message body is not a text.";
    case DataError::invalidData:
      return "The message body is not valid UTF-8.";
    case DataError::invalidDictionary:
      return "The message body is not the text of a JSON object.";
  }
  return "";
}

std::variant<nlohmann::json, JSBridgeHandler::DataError> JSBridgeHandler::decode(
    const nlohmann::json& body) {
  // get_ref throws when the JSON value has another type, so this check must stay ahead of it.
  if (!body.is_string()) return DataError::invalidMessageBody;
  const auto& text = body.get_ref<const std::string&>();
  if (VeskPlatform::JSONText::validUtf8(text) != text) return DataError::invalidData;
  auto dict = VeskPlatform::JSONText::parse(text);
  // Text such as [1,2] parses but is not an object, so it is refused like text that does not
  // parse.
  if (dict.is_discarded() || !dict.is_object()) return DataError::invalidDictionary;
  return dict;
}

void JSBridgeHandler::userContentController(VeskPlatform::WKUserContentController&,
                                            const VeskPlatform::WKScriptMessage& message) {
  if (message.name != closeEvent && message.name != veskEvent) return;
  const auto& frame = message.frameInfo;
  // pageOrigin is tested for a value before it is dereferenced, so the order of these conditions
  // matters.
  if (!frame.isMainFrame || !pageOrigin || frame.securityOrigin != *pageOrigin) {
    warning(logger(), "Refused a message from web content",
            {{"name", message.name},
             {"frame", frame.isMainFrame ? "main" : "sub"},
             {"origin", frame.securityOrigin.text()}});
    return;
  }

  if (message.name == closeEvent) {
    info(logger(), "Received close event from web content");
    if (auto target = delegate.lock()) target->close();
    return;
  }

  auto decoded = decode(message.body);
  if (const auto* failure = std::get_if<DataError>(&decoded)) {
    error(logger(), std::string("Error processing message: ") + describe(*failure));
    return;
  }
  const auto& dict = std::get<nlohmann::json>(decoded);
  const auto cmd = dict.find("cmd");
  // A missing or non-text cmd, as in {"cmd": 5}, is logged as an empty text and the object still
  // reaches the delegate.
  const bool hasText = cmd != dict.end() && cmd->is_string();
  // The command's name only: the arguments may carry a captcha result or a token.
  info(logger(), "Received plexo events from web content",
       {{"cmd", hasText ? cmd->get<std::string>() : std::string()}});
  if (hasText && cmd->get_ref<const std::string&>() == "close") {
    info(logger(), "Received plexo close event from web content");
    if (auto target = delegate.lock()) target->close();
    return;
  }
  if (auto target = delegate.lock()) target->didReceiveWKScriptMessage(dict);
}

}  // namespace VeskAPI
