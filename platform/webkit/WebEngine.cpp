/*
 * Picks the engine behind a web view and supplies the answers shared by engines. A process-wide
 * factory, guarded by one mutex, is tried first, and the Chromium engine stands in when it yields
 * nothing.
 */
#include "platform/webkit/WebEngine.h"

#include <mutex>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/webkit/ChromiumWebEngine.h"

namespace VeskPlatform {

namespace {

std::mutex factoryMutex;
// Callers hold factoryMutex for as long as they use the returned reference.
WebEngine::Factory& currentFactory() {
  static NeverDestroyed<WebEngine::Factory> factory;
  return *factory;
}

}  // namespace

void WebEngine::setFactory(Factory factory) {
  std::lock_guard<std::mutex> lock(factoryMutex);
  currentFactory() = std::move(factory);
}

std::shared_ptr<WebEngine> WebEngine::make(const WKWebViewConfiguration& configuration) {
  Factory factory;
  {
    // Copied under the lock but called outside it, so a factory that itself calls setFactory or
    // make does not deadlock on this non-recursive mutex.
    std::lock_guard<std::mutex> lock(factoryMutex);
    factory = currentFactory();
  }
  std::shared_ptr<WebEngine> engine;
  if (factory) engine = factory(configuration);
  if (!engine) engine = std::make_shared<ChromiumWebEngine>(configuration);
  return engine;
}

std::optional<WKError> WebEngine::documentStatusError(int status) {
  // 204 and 304 give no error; 404 or 500 does.
  if ((status >= 200 && status < 300) || status == 304) return std::nullopt;
  return WKError{WKError::kURLErrorDomain, WKError::kBadServerResponse,
                 "The server answered with HTTP status " + std::to_string(status) + "."};
}

void WebEngine::fetchCookieDomains(
    std::function<void(std::optional<std::vector<std::string>>)> completion) {
  // Queued, not called inline.
  MainQueue::shared().async([completion = std::move(completion)] { completion(std::nullopt); });
}

void WebEngine::removeCookies(const std::string&, std::function<void(bool)> completion) {
  MainQueue::shared().async([completion = std::move(completion)] { completion(false); });
}

}  // namespace VeskPlatform
