#pragma once

#include <memory>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/webkit/WKUserContentController.h"
#include "VeskPlatform/webkit/WKWebsiteDataStore.h"

namespace VeskPlatform {

// How a web view is made: the application name the engine appends (after a space) to its own
// User-Agent, the script-message handlers (shared with the view: later changes reach it) and the
// website data store (the SDK's own by default).
struct VESKPLATFORM_EXPORT WKWebViewConfiguration {
  std::string applicationNameForUserAgent;
  std::shared_ptr<WKUserContentController> userContentController =
      std::make_shared<WKUserContentController>();
  std::shared_ptr<WKWebsiteDataStore> websiteDataStore = WKWebsiteDataStore::defaultDataStore();
};

}  // namespace VeskPlatform
