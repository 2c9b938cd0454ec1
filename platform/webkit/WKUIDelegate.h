#pragma once

#include <memory>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/webkit/WKNavigationAction.h"
#include "VeskPlatform/webkit/WKWebViewConfiguration.h"

namespace VeskPlatform {

class WKWebView;

// Asked on the main queue when a page requests a new window (window.open, a link with a blank
// target). The view returned, if any, loads the request; with none, nothing opens. The engines
// never open a second page of their own.
class VESKPLATFORM_EXPORT WKUIDelegate {
 public:
  virtual ~WKUIDelegate() = default;
  virtual std::shared_ptr<WKWebView> createWebViewWith(
      WKWebView& webView, const std::shared_ptr<WKWebViewConfiguration>& configuration,
      const WKNavigationAction& navigationAction, const WKWindowFeatures& windowFeatures) {
    return nullptr;
  }
};

}  // namespace VeskPlatform
