/*
 * Keeps the script-message handlers in registration order, finds them by a linear search on the
 * name and passes an incoming message to the one found. The version moves only when the set of
 * names really changed, so calls without effect give engines nothing to renew.
 */
#include "platform/webkit/WKUserContentController.h"

#include <algorithm>

namespace VeskPlatform {

bool WKUserContentController::add(std::shared_ptr<WKScriptMessageHandler> handler,
                                  const std::string& name) {
  // The parameter hides the method of the same name, hence this->. A null handler is refused as
  // well as a taken name.
  if (!handler || this->handler(name)) return false;
  handlers_.emplace_back(name, std::move(handler));
  ++version_;
  return true;
}

void WKUserContentController::removeScriptMessageHandler(const std::string& name) {
  const auto before = handlers_.size();
  handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(),
                                 [&](const auto& entry) { return entry.first == name; }),
                  handlers_.end());
  // Removing an unknown name leaves the size, and so the version, as it was.
  if (handlers_.size() != before) ++version_;
}

void WKUserContentController::removeAllScriptMessageHandlers() {
  if (handlers_.empty()) return;
  handlers_.clear();
  ++version_;
}

std::shared_ptr<WKScriptMessageHandler> WKUserContentController::handler(
    const std::string& name) const {
  for (const auto& entry : handlers_)
    if (entry.first == name) return entry.second;
  return nullptr;
}

std::vector<std::string> WKUserContentController::handlerNames() const {
  std::vector<std::string> names;
  for (const auto& entry : handlers_) names.push_back(entry.first);
  return names;
}

bool WKUserContentController::deliver(const WKScriptMessage& message) {
  // Held for the call: the handler may remove itself while it runs.
  auto receiver = handler(message.name);
  if (!receiver) return false;
  receiver->userContentController(*this, message);
  return true;
}

}  // namespace VeskPlatform
