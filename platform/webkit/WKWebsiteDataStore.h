#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

class WebEngine;

// One site's data in a store: the site (a domain) and the kinds of data held for it.
struct VESKPLATFORM_EXPORT WKWebsiteDataRecord {
  std::string displayName;
  std::set<std::string> dataTypes;
};

// Where web views keep cookies and other site data. The default store is the SDK's own: a folder
// under the app's root (the real engine's browser profile) and nothing of any other program, so
// clearing it clears only the SDK's cookies. Main thread only; completions run on the main queue.
class VESKPLATFORM_EXPORT WKWebsiteDataStore {
 public:
  static constexpr const char* kCookies = "WKWebsiteDataTypeCookies";

  static std::shared_ptr<WKWebsiteDataStore> defaultDataStore();
  static std::set<std::string> allWebsiteDataTypes() { return {kCookies}; }

  // The store's folder: <app root>/Library/WebKit/WebsiteData (read at each call, so the app root
  // in use holds it). Created on first use.
  std::string folder() const;

  // The records holding data of the given kinds.
  void fetchDataRecords(const std::set<std::string>& types,
                        std::function<void(std::vector<WKWebsiteDataRecord>)> completion);
  // Removes the data of the given kinds held for each record.
  void removeData(const std::set<std::string>& types,
                  const std::vector<WKWebsiteDataRecord>& records,
                  std::function<void()> completion);

  // An engine that keeps cookies itself reports each site it keeps them for here; the browser
  // engine's cookies live in its browser, which the store asks while it runs (attach), and in the
  // folder, which the store clears when no browser runs.
  void addCookie(const std::string& domain);
  void attach(const std::shared_ptr<WebEngine>& engine);

  // The platform's own sources reach the store's state through it.
  struct Access;

 private:
  friend struct Access;
  std::set<std::string> reportedCookies_;
  std::vector<std::weak_ptr<WebEngine>> engines_;
};

}  // namespace VeskPlatform
