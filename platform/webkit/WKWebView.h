#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/UIView.h"
#include "VeskPlatform/webkit/WKNavigationDelegate.h"
#include "VeskPlatform/webkit/WKUIDelegate.h"
#include "VeskPlatform/webkit/WKWebViewConfiguration.h"
#include "VeskPlatform/webkit/WebEngine.h"

namespace VeskPlatform {

// A view that shows web pages. It runs them in the engine the process-wide factory makes (the
// browser engine unless a host chose another, see WebEngine::setFactory) and reports what they
// do to its delegates, held weakly. Every delegate, handler, observer and completion call comes on
// the main queue. Make it with std::make_shared; main thread only.
class VESKPLATFORM_EXPORT WKWebView : public UIView, private WebEngineClient {
 public:
  using EvaluationHandler = WebEngine::EvaluationHandler;
  using ObserverId = std::uint64_t;

  WKWebView(CGRect frame, std::shared_ptr<WKWebViewConfiguration> configuration);
  ~WKWebView() override;

  std::string typeName() const override { return "WKWebView"; }

  // A copy of the configuration it was made with (the handlers' controller and the store are
  // shared).
  const std::shared_ptr<WKWebViewConfiguration>& configuration() const { return configuration_; }
  WebEngine& engine() const { return *engine_; }

  // Loading. Each navigation asks the navigation delegate first.
  void load(const URLRequest& request);
  void reload();
  void goBack();
  void goForward();
  void stopLoading();

  std::optional<VeskPlatform::URL> URL() const;
  std::string title() const;
  bool isLoading() const;
  double estimatedProgress() const;  // 0 to 1
  bool canGoBack() const;
  bool canGoForward() const;

  // Observation of "estimatedProgress": `observer` gets each new value.
  ObserverId observeEstimatedProgress(std::function<void(double)> observer);
  void removeObserver(ObserverId id);

  void evaluateJavaScript(const std::string& script, EvaluationHandler completion = {});

  std::weak_ptr<WKNavigationDelegate> navigationDelegate;
  std::weak_ptr<WKUIDelegate> uiDelegate;
  bool isOpaque = true;

 protected:
  void fillSnapshot(ViewSnapshot& node) const override;

 private:
  void engineDecidePolicy(const WKNavigationAction& action, DecisionHandler handler) override;
  void engineDidStartProvisional(const WKNavigation& navigation) override;
  void engineDidCommit(const WKNavigation& navigation) override;
  void engineContentProcessTerminated() override;
  void engineDidFinish(const WKNavigation& navigation) override;
  void engineDidFail(const WKNavigation& navigation, const WKError& error,
                     bool provisional) override;
  void engineProgressChanged(double estimatedProgress) override;
  void engineReceivedMessage(const WKScriptMessage& message) override;
  void engineRequestsNewWindow(const WKNavigationAction& action,
                               const WKWindowFeatures& features) override;
  void engineChallenge(const URLAuthenticationChallenge& challenge,
                       ChallengeHandler handler) override;

  std::shared_ptr<WKWebViewConfiguration> configuration_;
  std::shared_ptr<WebEngine> engine_;
  std::map<ObserverId, std::function<void(double)>> progressObservers_;
  ObserverId nextObserver_ = 1;
};

}  // namespace VeskPlatform
