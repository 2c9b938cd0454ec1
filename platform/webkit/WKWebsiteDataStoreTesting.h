#pragma once

#include <set>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "platform/webkit/WKWebsiteDataStore.h"

namespace VeskPlatform {

// For tests: what the engines reported to a store.
struct VESKPLATFORM_EXPORT WKWebsiteDataStoreTesting {
  // The sites engines reported cookies for (addCookie) that the store has not removed since.
  static std::set<std::string> reportedCookieDomains(const WKWebsiteDataStore& store);
};

}  // namespace VeskPlatform
