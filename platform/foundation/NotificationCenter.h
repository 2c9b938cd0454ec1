#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// A named event with its sender (compared by address, never dereferenced) and details.
struct VESKPLATFORM_EXPORT Notification {
  std::string name;
  const void* object = nullptr;
  nlohmann::json userInfo = nlohmann::json::object();
};

// Posts named events to the observers registered for them, synchronously on the posting thread,
// in the order they registered. An observer registered with an owner holds it weakly and is
// dropped once the owner is gone. Observers may add and remove observers while a post runs (the
// post sees the list as it was when it began, minus those removed meanwhile). Thread-safe.
class VESKPLATFORM_EXPORT NotificationCenter {
 public:
  using Token = std::uint64_t;
  using Handler = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();

  // `object`: only notifications from that sender (null: from any).
  Token addObserver(const std::string& name, Handler handler, const void* object = nullptr);
  template <typename Owner>
  Token addObserver(const std::weak_ptr<Owner>& owner, void (Owner::*method)(const Notification&),
                    const std::string& name, const void* object = nullptr) {
    std::weak_ptr<void> alive = owner;
    return addObserverHeldBy(alive, name,
                             [owner, method](const Notification& n) {
                               if (auto strong = owner.lock()) ((*strong).*method)(n);
                             },
                             object);
  }
  void removeObserver(Token token);
  void post(const Notification& notification);
  void post(const std::string& name, const void* object = nullptr,
            nlohmann::json userInfo = nlohmann::json::object()) {
    post(Notification{name, object, std::move(userInfo)});
  }
  std::size_t observerCount(const std::string& name) const;

 private:
  struct Entry {
    Token token;
    std::string name;
    const void* object;
    std::shared_ptr<Handler> handler;
    std::weak_ptr<void> owner;
    bool owned;
  };
  Token addObserverHeldBy(std::weak_ptr<void> owner, const std::string& name, Handler handler,
                          const void* object);
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  Token next_ = 1;
};

}  // namespace VeskPlatform
