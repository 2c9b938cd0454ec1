#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace VeskAPI {

// What the web screen reports to its owner. Called on the main thread, in the order the page's
// life gives: success or failed once the page has loaded or not, then any number of messages,
// then close when the page asks to close or the player closes it.
class WebControllerDelegate {
 public:
  virtual ~WebControllerDelegate() = default;

  // The page has loaded.
  virtual void success() = 0;
  // The page failed to load; `error` is the failure's localized description.
  virtual void failed(const std::string& error) = 0;
  // The page sent a message object (the bridge keeps the close command for itself).
  virtual void didReceiveWKScriptMessage(const nlohmann::json& dict) = 0;
  // The page asked to close, or the player closed it.
  virtual void close() = 0;
};

}  // namespace VeskAPI
