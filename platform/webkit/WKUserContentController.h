#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/webkit/WKScriptMessage.h"

namespace VeskPlatform {

// The script-message handlers of the web views made with a configuration, by name. Pages see one
// window.webkit.messageHandlers.<name> per registered name; a message posted under any other name
// reaches nobody. Handlers are held strongly until removed. Main thread only.
class VESKPLATFORM_EXPORT WKUserContentController {
 public:
  // Registers `handler` under `name`. A name that is already registered keeps its handler and the
  // call returns false.
  bool add(std::shared_ptr<WKScriptMessageHandler> handler, const std::string& name);
  void removeScriptMessageHandler(const std::string& name);
  void removeAllScriptMessageHandlers();

  std::shared_ptr<WKScriptMessageHandler> handler(const std::string& name) const;
  std::vector<std::string> handlerNames() const;  // in registration order
  // Grows at every change, so engines can tell when to expose a new set of names.
  std::uint64_t version() const { return version_; }

  // Hands `message` to the handler of its name, if any. Returns whether one received it.
  bool deliver(const WKScriptMessage& message);

 private:
  std::vector<std::pair<std::string, std::shared_ptr<WKScriptMessageHandler>>> handlers_;
  std::uint64_t version_ = 0;
};

}  // namespace VeskPlatform
