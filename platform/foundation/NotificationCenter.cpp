/*
 * Observers live in one vector guarded by one mutex, in the order they were added, and a token is
 * the only handle to an entry. A post first drops entries with dead owners and collects the
 * matching handlers under the lock, then calls them one by one with the lock released.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace VeskPlatform {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter();  // lives for the process
  return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Handler handler,
                                                          const void* object) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto token = next_++;
  // The handler sits behind a shared_ptr so that a post can keep it alive after its entry is
  // erased, even when it removes itself while running.
  entries_.push_back(
      Entry{token, name, object, std::make_shared<Handler>(std::move(handler)), {}, false});
  return token;
}

NotificationCenter::Token NotificationCenter::addObserverHeldBy(std::weak_ptr<void> owner,
                                                                const std::string& name,
                                                                Handler handler,
                                                                const void* object) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto token = next_++;
  // The flag is needed because an empty weak_ptr also counts as expired: without it, observers
  // added with no owner would be dropped at the next post.
  entries_.push_back(Entry{token, name, object, std::make_shared<Handler>(std::move(handler)),
                           std::move(owner), true});
  return token;
}

// An unknown token changes nothing. A handler already running on another thread is not waited for
// and may finish after this returns.
void NotificationCenter::removeObserver(Token token) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [token](const Entry& e) { return e.token == token; }),
                 entries_.end());
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::pair<Token, std::shared_ptr<Handler>>> toCall;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Observers whose owner is gone are dropped here.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const Entry& e) { return e.owned && e.owner.expired(); }),
                   entries_.end());
    for (const auto& e : entries_) {
      // An observer bound to a sender does not match a post whose object is null.
      if (e.name == notification.name && (!e.object || e.object == notification.object)) {
        toCall.emplace_back(e.token, e.handler);
      }
    }
  }
  for (const auto& [token, handler] : toCall) {
    {
      // Locked again for each handler and released before the call, since std::mutex is not
      // recursive and handlers may add or remove observers. If the handler of token 1 removes
      // token 2, token 2 is skipped.
      std::lock_guard<std::mutex> lock(mutex_);
      const bool stillThere = std::any_of(entries_.begin(), entries_.end(),
                                          [t = token](const Entry& e) { return e.token == t; });
      if (!stillThere) continue;
    }
    (*handler)(notification);
  }
}

std::size_t NotificationCenter::observerCount(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Entries with dead owners stay in the list until the next post, so they are left out here.
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.name == name && !(e.owned && e.owner.expired());
  }));
}

}  // namespace VeskPlatform
