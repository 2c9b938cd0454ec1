#include "VeskAPI/EventDispatcher.h"

#include "VeskAPI/SharedEventDispatcher.h"
#include "VeskAPI/VeskLogger.h"

namespace VeskAPI {

namespace {

struct SharedSlot {
  std::mutex mutex;
  std::shared_ptr<EventDispatcher> current;
  // Dispatchers replaced by replaceSharedEventDispatcher(): kept so that references from shared()
  // never dangle.
  std::vector<std::shared_ptr<EventDispatcher>> retired;
};

SharedSlot& sharedSlot() {
  static SharedSlot* const slot = new SharedSlot();  // lives for the process
  return *slot;
}

}  // namespace

EventDispatcher::EventDispatcher() : logger_(VeskLogger::tracking()) {}

EventDispatcher& EventDispatcher::shared() {
  auto& slot = sharedSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (!slot.current) slot.current = std::make_shared<EventDispatcher>();
  return *slot.current;
}

void replaceSharedEventDispatcher(std::shared_ptr<EventDispatcher> dispatcher) {
  if (!dispatcher) return;  // there is always a dispatcher
  auto& slot = sharedSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (slot.current) slot.retired.push_back(std::move(slot.current));
  slot.current = std::move(dispatcher);
}

void EventDispatcher::append(const char* eventClass, const char* parameterClass,
                             std::function<void(const std::shared_ptr<UserEvent>&)> action) {
  auto callback =
      std::make_shared<const EventCallback>(EventCallback{parameterClass, std::move(action)});
  std::lock_guard<std::mutex> lock(mutex_);
  auto& list = events_[eventClass];
  auto longer = list ? std::make_shared<CallbackList>(*list) : std::make_shared<CallbackList>();
  longer->push_back(std::move(callback));
  list = std::move(longer);
}

void EventDispatcher::dispatchAs(const char* postedClass, std::shared_ptr<UserEvent> event) {
  if (!event) return;
  const std::string key = event->eventClassName();
  std::shared_ptr<const CallbackList> callbacks;
  bool firstNotFound = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = events_.find(key);
    if (found != events_.end()) {
      callbacks = found->second;
    } else {
      firstNotFound = notFoundLogged_.insert(key).second;
    }
  }
  if (!callbacks) {
    // Once per name: the core posts its events whether or not a module listens, so a session
    // without the module would log the same line at every purchase.
    if (firstNotFound) warning(logger_, "Not found event: " + key);
    return;
  }
  for (const auto& callback : *callbacks) {
    if (callback->parameterClass != postedClass) {
      warning(logger_, "Invalid EventCallback: " + key);
      continue;
    }
    // A module's failure stays in the module: the poster and the remaining handlers go on.
    // The exception's text is the module's and may carry anything, so it is not logged.
    try {
      callback->action(event);
    } catch (...) {
      error(logger_, "EventCallback failed: " + key);
    }
  }
}

}  // namespace VeskAPI
