/*
 * Lists and removes the cookies of web views, which may sit in three places: names reported by
 * engines, the running engines themselves, and files in the profile folder. Both operations count
 * the answers they wait for in a shared sweep and run the completion once, after the last one.
 * Engines are held weakly, so the store does not keep a closed view's engine alive. State is not
 * locked, so calls have to stay on the main thread.
 */
#include "platform/webkit/WKWebsiteDataStore.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/webkit/WKWebsiteDataStoreTesting.h"
#include "platform/webkit/WebEngine.h"

namespace VeskPlatform {

namespace {

namespace fs = std::filesystem;

// The real engine's cookie files in the profile folder ("Cookies", "Cookies-journal").
std::vector<fs::path> storedCookieFiles(const std::string& folder) {
  std::vector<fs::path> files;
  // Errors go into this code instead of being thrown: a missing folder gives an empty list, and a
  // failed step ends the walk with the files found so far.
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const auto name = it->path().filename().string();
    // This is a prefix test: "Cookies-journal" matches, "MyCookies" does not.
    if (name.rfind("Cookies", 0) == 0 && it->is_regular_file(error)) files.push_back(it->path());
  }
  return files;
}

// Gathers the answers of several engines, then runs `done` once.
struct CookieSweep {
  std::set<std::string> domains;
  bool someUnknown = false;
  std::size_t pending = 0;
  std::function<void()> done;
  void answered() {
    // The count must be raised before each question is asked, or an early answer could bring it to
    // zero too soon. An empty `done` is allowed.
    if (--pending != 0 || !done) return;
    auto call = std::move(done);  // `done` holds the sweep: let go of it before it runs
    done = nullptr;
    call();
  }
};

}  // namespace

std::shared_ptr<WKWebsiteDataStore> WKWebsiteDataStore::defaultDataStore() {
  static const NeverDestroyed<const std::shared_ptr<WKWebsiteDataStore>> store(
      std::make_shared<WKWebsiteDataStore>());
  return *store;
}

std::string WKWebsiteDataStore::folder() const {
  const auto path = AppContainer::libraryDirectory() + "/WebKit/WebsiteData";
  std::error_code error;
  fs::create_directories(path, error);
  // Only the owner keeps access, and this is applied again at each call. Failures here and in
  // creating the folder are ignored; the path is returned either way.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, error);
  return path;
}

void WKWebsiteDataStore::addCookie(const std::string& domain) { reportedCookies_.insert(domain); }

// Being nested, it may read the private set, which lets the testing class see it without a public
// getter.
struct WKWebsiteDataStore::Access {
  static const std::set<std::string>& reportedCookies(const WKWebsiteDataStore& store) {
    return store.reportedCookies_;
  }
};

std::set<std::string> WKWebsiteDataStoreTesting::reportedCookieDomains(
    const WKWebsiteDataStore& store) {
  return WKWebsiteDataStore::Access::reportedCookies(store);
}

void WKWebsiteDataStore::attach(const std::shared_ptr<WebEngine>& engine) {
  // Engines that are gone are dropped at each attach, so the list does not grow with every view
  // ever made.
  engines_.erase(std::remove_if(engines_.begin(), engines_.end(),
                                [](const auto& weak) { return weak.expired(); }),
                 engines_.end());
  engines_.push_back(engine);
}

void WKWebsiteDataStore::fetchDataRecords(
    const std::set<std::string>& types,
    std::function<void(std::vector<WKWebsiteDataRecord>)> completion) {
  auto sweep = std::make_shared<CookieSweep>();
  const bool cookies = types.count(kCookies) != 0;
  std::vector<std::shared_ptr<WebEngine>> live;
  for (const auto& weak : engines_)
    if (auto engine = weak.lock()) live.push_back(engine);
  // Reported names and engine answers meet in one set, so a site known to both gives a single
  // record.
  if (cookies) sweep->domains = reportedCookies_;
  const auto folderPath = folder();
  const bool noBrowser = live.empty();
  sweep->done = [sweep, cookies, noBrowser, folderPath, completion = std::move(completion)] {
    std::vector<WKWebsiteDataRecord> records;
    if (cookies) {
      for (const auto& domain : sweep->domains) records.push_back({domain, {kCookies}});
      // What no running browser could tell: the cookies kept in the profile folder, as one record
      // without a site.
      if ((noBrowser || sweep->someUnknown) && !storedCookieFiles(folderPath).empty())
        records.push_back({"", {kCookies}});
    }
    completion(std::move(records));
  };
  // The call holds one share itself, so an engine answering at once cannot finish the sweep while
  // others are still to be asked. With two live engines the count goes 1, 2, 3, and the third
  // answer runs the completion.
  sweep->pending = 1;
  if (cookies) {
    for (const auto& engine : live) {
      ++sweep->pending;
      engine->fetchCookieDomains([sweep](std::optional<std::vector<std::string>> domains) {
        if (domains)
          sweep->domains.insert(domains->begin(), domains->end());
        else
          sweep->someUnknown = true;
        sweep->answered();
      });
    }
  }
  // Gives back the call's own share from the main queue. With no engine to ask, or cookies not
  // wanted, this alone triggers the completion.
  MainQueue::shared().async([sweep] { sweep->answered(); });
}

void WKWebsiteDataStore::removeData(const std::set<std::string>& types,
                                    const std::vector<WKWebsiteDataRecord>& records,
                                    std::function<void()> completion) {
  auto sweep = std::make_shared<CookieSweep>();
  sweep->done = std::move(completion);
  sweep->pending = 1;
  if (types.count(kCookies) != 0) {
    const auto folderPath = folder();
    for (const auto& record : records) {
      // Cookies must be named both in the requested types and in the record itself.
      if (record.dataTypes.count(kCookies) == 0) continue;
      reportedCookies_.erase(record.displayName);
      // The nameless record from fetchDataRecords stands for the files in the folder, so these are
      // deleted directly and no engine is asked.
      if (record.displayName.empty()) {
        std::error_code error;
        for (const auto& file : storedCookieFiles(folderPath)) fs::remove(file, error);
        continue;
      }
      for (const auto& weak : engines_) {
        auto engine = weak.lock();
        if (!engine) continue;
        ++sweep->pending;
        // The engine's result is not looked at: the completion says that all have answered, not
        // that each removal succeeded.
        engine->removeCookies(record.displayName, [sweep](bool) { sweep->answered(); });
      }
    }
  }
  MainQueue::shared().async([sweep] { sweep->answered(); });
}

}  // namespace VeskPlatform
