#include "platform/logging/LoggingSystem.h"

#include <mutex>

#include "platform/foundation/NeverDestroyed.h"
#include "platform/logging/StreamLogHandler.h"

namespace VeskPlatform {

namespace {
std::mutex& factoryMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const LoggingSystem::Factory>& factorySlot() {
  // Never destroyed: loggers are made while the process exits too.
  static NeverDestroyed<std::shared_ptr<const LoggingSystem::Factory>> slot;
  return *slot;
}
std::shared_ptr<const LoggingSystem::Factory> currentFactory() {
  std::lock_guard<std::mutex> lock(factoryMutex());
  return factorySlot();
}
}  // namespace

bool LoggingSystem::bootstrap(Factory factory) {
  if (!factory) return false;
  std::lock_guard<std::mutex> lock(factoryMutex());
  if (factorySlot()) return false;
  factorySlot() = std::make_shared<const Factory>(std::move(factory));
  return true;
}

bool LoggingSystem::isBootstrapped() { return currentFactory() != nullptr; }

std::shared_ptr<LogHandler> LoggingSystem::makeHandler(const std::string& label) {
  // The factory runs outside the lock: it may itself create loggers.
  if (auto factory = currentFactory()) {
    if (auto handler = (*factory)(label)) return handler;
  }
  return std::make_shared<StreamLogHandler>(label);
}

}  // namespace VeskPlatform
