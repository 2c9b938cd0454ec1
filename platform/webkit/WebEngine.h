#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/foundation/URL.h"
#include "VeskPlatform/webkit/URLAuthenticationChallenge.h"
#include "VeskPlatform/webkit/WKError.h"
#include "VeskPlatform/webkit/WKNavigationAction.h"
#include "VeskPlatform/webkit/WKScriptMessage.h"
#include "VeskPlatform/webkit/WKWebViewConfiguration.h"

namespace VeskPlatform {

// What an engine reports to the web view it runs for. Called on the main queue only.
class VESKPLATFORM_EXPORT WebEngineClient {
 public:
  using DecisionHandler = std::function<void(WKNavigationActionPolicy)>;
  using ChallengeHandler =
      std::function<void(URLSessionAuthChallengeDisposition, std::optional<URLCredential>)>;

  virtual ~WebEngineClient() = default;
  virtual void engineDecidePolicy(const WKNavigationAction& action, DecisionHandler handler) = 0;
  virtual void engineDidStartProvisional(const WKNavigation& navigation) = 0;
  // The main frame's new document arrived (after any redirects): the page's address and origin
  // are now the document's.
  virtual void engineDidCommit(const WKNavigation& navigation) {}
  virtual void engineDidFinish(const WKNavigation& navigation) = 0;
  virtual void engineDidFail(const WKNavigation& navigation, const WKError& error,
                             bool provisional) = 0;
  // The process showing the page ended (crashed or killed) while no navigation was in progress:
  // the page shown is gone.
  virtual void engineContentProcessTerminated() {}
  virtual void engineProgressChanged(double estimatedProgress) = 0;
  virtual void engineReceivedMessage(const WKScriptMessage& message) = 0;
  // A request for a new window; the engine opened nothing.
  virtual void engineRequestsNewWindow(const WKNavigationAction& action,
                                       const WKWindowFeatures& features) = 0;
  virtual void engineChallenge(const URLAuthenticationChallenge& challenge,
                               ChallengeHandler handler) = 0;
};

// What runs a web view's pages. A WKWebView makes one through the process-wide factory when it is
// made and closes it when it goes. The state getters read what the engine last reported on the
// main queue. Main thread only (engines move their own threads' work to the main queue).
class VESKPLATFORM_EXPORT WebEngine : public std::enable_shared_from_this<WebEngine> {
 public:
  using Factory = std::function<std::shared_ptr<WebEngine>(const WKWebViewConfiguration&)>;
  using EvaluationHandler =
      std::function<void(const nlohmann::json& result, const std::optional<WKError>& error)>;

  // Longest a navigation may take from its start to its finish (the platform's request default):
  // then it fails with the URL-loading domain's time-out. Measured on the main queue's clock.
  static constexpr std::chrono::seconds kNavigationTimeout{60};

  // The engine of every web view made from now on; an empty factory restores the default, the
  // browser engine (headless Chromium). A host that runs pages elsewhere sets its own factory.
  static void setFactory(Factory factory);
  static std::shared_ptr<WebEngine> make(const WKWebViewConfiguration& configuration);

  // What a main-frame document reply with HTTP `status` does: nothing for a page to show (2xx, or
  // 304: the cached copy still holds), else the error its navigation fails with before anything
  // commits, as a load that never reached the server does. Both engines apply it.
  static std::optional<WKError> documentStatusError(int status);

  virtual ~WebEngine() = default;
  virtual std::string engineName() const = 0;

  // The client that hears the engine; null detaches it. Not owned.
  virtual void attach(WebEngineClient* client) = 0;
  virtual void load(const URLRequest& request) = 0;
  virtual void reload() = 0;
  virtual void goBack() = 0;
  virtual void goForward() = 0;
  virtual void stopLoading() = 0;
  // Runs `script` in the main frame of the current page; the handler gets the value (JSON) or an
  // error, on the main queue.
  virtual void evaluateJavaScript(const std::string& script, EvaluationHandler handler) = 0;

  virtual std::optional<URL> url() const = 0;
  virtual std::string title() const = 0;
  virtual bool isLoading() const = 0;
  virtual double estimatedProgress() const = 0;
  virtual bool canGoBack() const = 0;
  virtual bool canGoForward() const = 0;

  // Ends the engine: pending work is dropped, nothing more is reported.
  virtual void close() = 0;

  // The sites the engine holds cookies for (nothing: it cannot say), and their removal.
  virtual void fetchCookieDomains(
      std::function<void(std::optional<std::vector<std::string>>)> completion);
  virtual void removeCookies(const std::string& domain,
                             std::function<void(bool removed)> completion);
};

}  // namespace VeskPlatform
