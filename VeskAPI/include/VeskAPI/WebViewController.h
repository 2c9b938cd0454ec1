#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"
#include "VeskAPI/WebCmd.h"
#include "VeskAPI/WebControllerDelegate.h"
#include "VeskPlatform/uikit/UIButton.h"
#include "VeskPlatform/uikit/UIViewController.h"

namespace VeskAPI {

class JSBridgeHandler;
class WebView;

// The SDK's web page: shows one http(s) address in a web view sized as a percentage of the page's
// own view (centred; the rest of the page is clear), with or without a navigation bar, the loading
// HUD and a background of its own, and hands the page's load events and bridge commands to one
// delegate. The page talks to the SDK through the bridge (script messages "closeEvent" and "vesk",
// accepted only from the main frame of the address's own origin) and the SDK answers with
// jsCallBack. A game may create and present it too.
//
// The page never dismisses itself: closing, on every path (the close button, a "closeEvent"
// message, the "close" command), tells the delegate, which removes the page. An address that
// cannot be loaded (not an absolute http(s) address) is reported as a failed load once the page is
// shown, and the page then shows its navigation bar, so it never stays up invisible.
//
// Make it with std::make_shared. Main thread only.
class VESKAPI_EXPORT WebViewController : public VeskPlatform::UIViewController,
                                         public WebControllerDelegate {
 public:
  // Values of modalPresentationStyle.
  static constexpr int kPresentationFullScreen = 0;
  static constexpr int kPresentationCustom = 4;

  // Width and height of the web view, in percent of the page's view.
  struct Size {
    double width = 100;
    double height = 100;
  };

  // `width` and `height` in percent, see clampSize.
  WebViewController(std::string url, bool showNavigationBar, bool shouldShowToast,
                    bool addTransparentBg, int width, int height);
  ~WebViewController() override;

  std::string typeName() const override { return "WebViewController"; }

  // The web view, made on first use.
  virtual const std::shared_ptr<WebView>& webview();
  const std::string& url() const { return url_; }
  bool isShowNavigationBar() const { return isShowNavigationBar_; }
  bool shouldShowToast() const { return shouldShowToast_; }
  bool addTransparentBg() const { return addTransparentBg_; }
  const Size& size() const { return size_; }
  // The bridge handler, made on first use.
  virtual const std::shared_ptr<JSBridgeHandler>& handler();

  // Held weakly and read at every event.
  std::weak_ptr<WebControllerDelegate> delegate;
  int modalPresentationStyle = kPresentationFullScreen;

  // Either value 0: 70 x 90. Otherwise each value in 1 to 100 is kept, a width outside becomes 70
  // and a height outside 90.
  virtual void clampSize(int width, int height);

  // Answers the page: evaluates window.handlePlexoCallback('<JSON>') in it, the JSON text of
  // {"cmd": raw value of `cmd`, "response": `params`} (sorted keys, compact) written as a
  // JavaScript string literal, so the page's function receives exactly that text. `params` must be
  // a JSON object.
  virtual void jsCallBack(WebCmd cmd, const nlohmann::json& params);

  // The close button: clears the SDK's cookies, then tells the delegate.
  void closeAction(VeskPlatform::UIButton& sender);

  void viewDidLoad() override;

  // The web view's and the bridge's reports, forwarded to the delegate. A failed load first
  // clears the SDK's cookies.
  void success() override;
  void failed(const VeskPlatform::WKError& error) override;
  void didReceiveWKScriptMessage(const nlohmann::json& dict) override;
  void close() override;

 private:
  std::weak_ptr<WebControllerDelegate> asDelegate();
  // Starts removing the cookies of the SDK's website data store; not awaited.
  static void clearWebsiteCookies();

  std::string url_;
  bool isShowNavigationBar_;
  bool shouldShowToast_;
  bool addTransparentBg_;
  Size size_;
  std::shared_ptr<WebView> webview_;
  std::shared_ptr<JSBridgeHandler> handler_;
};

}  // namespace VeskAPI
