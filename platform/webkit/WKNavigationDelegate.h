#pragma once

#include <functional>
#include <optional>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/webkit/URLAuthenticationChallenge.h"
#include "VeskPlatform/webkit/WKError.h"
#include "VeskPlatform/webkit/WKNavigationAction.h"

namespace VeskPlatform {

class WKWebView;

// What a web view tells about its loads, and asks before each. Every call comes on the main
// queue. The defaults allow every navigation and let the engine handle challenges.
class VESKPLATFORM_EXPORT WKNavigationDelegate {
 public:
  using DecisionHandler = std::function<void(WKNavigationActionPolicy)>;
  using ChallengeHandler =
      std::function<void(URLSessionAuthChallengeDisposition, std::optional<URLCredential>)>;

  virtual ~WKNavigationDelegate() = default;
  // Before a navigation of the main frame or of a subframe (`action.targetFrame`). The handler may
  // be called later, on the main queue; the navigation waits for it. Cancel: nothing is loaded and
  // no other delegate call follows for it.
  virtual void decidePolicyFor(WKWebView& webView, const WKNavigationAction& action,
                               DecisionHandler decisionHandler) {
    decisionHandler(WKNavigationActionPolicy::allow);
  }
  virtual void didStartProvisionalNavigation(WKWebView& webView, const WKNavigation& navigation) {}
  // The main frame's new document arrived; webView.URL() is its address (after redirects).
  virtual void didCommit(WKWebView& webView, const WKNavigation& navigation) {}
  virtual void didFinish(WKWebView& webView, const WKNavigation& navigation) {}
  // A failure after the page's content started to arrive.
  virtual void didFail(WKWebView& webView, const WKNavigation& navigation, const WKError& error) {}
  // A failure before that: no connection, an unknown host, a refused certificate, a stopped engine.
  virtual void didFailProvisionalNavigation(WKWebView& webView, const WKNavigation& navigation,
                                            const WKError& error) {}
  // The process showing the page ended (a crash, a killed browser) after its load: the page is
  // gone and no navigation reports it.
  virtual void webViewWebContentProcessDidTerminate(WKWebView& webView) {}
  virtual void didReceive(WKWebView& webView, const URLAuthenticationChallenge& challenge,
                          ChallengeHandler completionHandler) {
    completionHandler(URLSessionAuthChallengeDisposition::performDefaultHandling, std::nullopt);
  }
};

}  // namespace VeskPlatform
