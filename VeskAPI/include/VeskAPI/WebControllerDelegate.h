#pragma once

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"
#include "VeskPlatform/webkit/WKError.h"

namespace VeskAPI {

// What the SDK's web page reports to its owner. Called on the main thread, in the order the
// page's life gives: success or failed after each load (a page may load further pages), any
// number of bridge messages, and close when the page or the player asks to close. The owner
// removes the page itself: the page never dismisses itself.
class VESKAPI_EXPORT WebControllerDelegate {
 public:
  virtual ~WebControllerDelegate() = default;

  // A load finished.
  virtual void success() = 0;
  // A load failed, or the page's address cannot be loaded; `error` is the platform's error.
  virtual void failed(const VeskPlatform::WKError& error) = 0;
  // The page sent a bridge command other than "close": the whole decoded message object.
  virtual void didReceiveWKScriptMessage(const nlohmann::json& dict) = 0;
  // The page asked to close, or the player closed it.
  virtual void close() = 0;
};

}  // namespace VeskAPI
