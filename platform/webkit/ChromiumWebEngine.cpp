#include "platform/webkit/ChromiumWebEngine.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/foundation/MainQueue.h"

namespace VeskPlatform {

// Start-up pending: every load fails until the session lands.
class ChromiumWebEngine::Session {
 public:
  WebEngineClient* client = nullptr;
};

std::string ChromiumWebEngine::browserPath() {
  const char* path = std::getenv("VESK_BROWSER");
  return path && *path ? path : kBrowserPath;
}

bool ChromiumWebEngine::isAvailable() { return ::access(browserPath().c_str(), X_OK) == 0; }

WebEngine::Factory ChromiumWebEngine::factory() {
  return [](const WKWebViewConfiguration& configuration) -> std::shared_ptr<WebEngine> {
    return std::make_shared<ChromiumWebEngine>(configuration);
  };
}

ChromiumWebEngine::ChromiumWebEngine(const WKWebViewConfiguration&)
    : session_(std::make_shared<Session>()) {}
ChromiumWebEngine::~ChromiumWebEngine() { close(); }
void ChromiumWebEngine::attach(WebEngineClient* client) { session_->client = client; }
void ChromiumWebEngine::load(const URLRequest&) {
  std::weak_ptr<Session> weak = session_;
  MainQueue::shared().async([weak] {
    auto session = weak.lock();
    if (session && session->client)
      session->client->engineDidFail(
          {0},
          {WKError::kWebKitErrorDomain, WKError::kWebContentProcessTerminated,
           "The web engine is not running."},
          true);
  });
}
void ChromiumWebEngine::reload() {}
void ChromiumWebEngine::goBack() {}
void ChromiumWebEngine::goForward() {}
void ChromiumWebEngine::stopLoading() {}
void ChromiumWebEngine::evaluateJavaScript(const std::string&, EvaluationHandler handler) {
  MainQueue::shared().async([handler] {
    handler(nullptr, WKError{WKError::kWebKitErrorDomain, WKError::kWebContentProcessTerminated,
                             "The web engine is not running."});
  });
}
std::optional<URL> ChromiumWebEngine::url() const { return std::nullopt; }
std::string ChromiumWebEngine::title() const { return ""; }
bool ChromiumWebEngine::isLoading() const { return false; }
double ChromiumWebEngine::estimatedProgress() const { return 0; }
bool ChromiumWebEngine::canGoBack() const { return false; }
bool ChromiumWebEngine::canGoForward() const { return false; }
void ChromiumWebEngine::close() { session_->client = nullptr; }
void ChromiumWebEngine::fetchCookieDomains(
    std::function<void(std::optional<std::vector<std::string>>)> completion) {
  WebEngine::fetchCookieDomains(std::move(completion));
}
void ChromiumWebEngine::removeCookies(const std::string& domain,
                                      std::function<void(bool)> completion) {
  WebEngine::removeCookies(domain, std::move(completion));
}
bool ChromiumWebEngine::isReady() const { return false; }
bool ChromiumWebEngine::isDead() const { return true; }
std::string ChromiumWebEngine::userAgent() const { return ""; }
void ChromiumWebEngine::countPages(std::function<void(std::optional<int>)> completion) {
  MainQueue::shared().async([completion] { completion(std::nullopt); });
}

}  // namespace VeskPlatform
