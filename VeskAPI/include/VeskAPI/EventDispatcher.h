#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "VeskAPI/UserEvent.h"
#include "VeskAPI/VeskExport.h"
#include "VeskPlatform/logging/Logger.h"

namespace VeskAPI {

// A subscriber's handler for events of class T.
template <class T>
using EventHandler = std::function<void(const std::shared_ptr<T>&)>;

// The in-process bus on which the core's account, payment and facade code meet the plug-in
// modules. Modules subscribe by event class; the core posts, and every handler registered for the
// posted class runs before the post returns, on the posting thread (the main thread, or a task
// thread of the asynchronous store interface), in registration order. Handlers that need the main
// thread hop there themselves. Handlers are never removed; registering twice means being called
// twice.
//
// The handler table is guarded by a lock that is never held while a handler runs, so a handler may
// register further handlers or post, and modules may register from any thread while others post.
// A post sees the handlers registered before it took its snapshot of the table.
class VESKAPI_EXPORT EventDispatcher {
  template <class T>
  struct Identity {
    using type = T;
  };

 public:
  EventDispatcher();
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  // The process-wide dispatcher, made empty on first use.
  static EventDispatcher& shared();

  // Subscribes `handler` to every later post of class Event:
  //   EventDispatcher::shared().registerHandler<EnterGameEvent>(
  //       [](const std::shared_ptr<EnterGameEvent>& event) { ... });
  // The handler runs only for posts whose class is exactly Event: one registered for a base class
  // such as UserEvent is never called for a LoginStartEvent. Naming a base class as the handler's
  // parameter (registerHandler<LoginStartEvent, UserEvent>) files it under Event, but it never
  // runs: each post of Event skips it with the warning "Invalid EventCallback: " + the name.
  template <class Event, class Parameter = Event>
  void registerHandler(EventHandler<typename Identity<Parameter>::type> handler) {
    static_assert(std::is_base_of<UserEvent, Parameter>::value, "events derive from UserEvent");
    static_assert(std::is_base_of<Parameter, Event>::value,
                  "the handler must accept the event class it subscribes to");
    append(Event::eventName(), Parameter::eventName(),
           [handler = std::move(handler)](const std::shared_ptr<UserEvent>& event) {
             handler(std::static_pointer_cast<Parameter>(event));
           });
  }

  // Posts `event`: the core posts its own events, and a game or module may post too. The handlers
  // filed under the event's own class name run in registration order, each only when it was
  // registered for exactly T, the class the poster names. Without any handler under the name the
  // warning "Not found event: " + the name is logged, once per name for the dispatcher's life (the
  // first such post of it, whichever thread makes it); a handler of another class is skipped with
  // "Invalid EventCallback: " + the name. A handler that throws is skipped over: nothing reaches
  // the poster.
  template <class T>
  void dispatch(const std::shared_ptr<T>& event) {
    static_assert(std::is_base_of<UserEvent, T>::value, "events derive from UserEvent");
    dispatchAs(T::eventName(), event);
  }

 private:
  // One subscription: the handler, wrapped to take any event, and the class name of its parameter.
  struct EventCallback {
    std::string parameterClass;
    std::function<void(const std::shared_ptr<UserEvent>&)> action;
  };
  using CallbackList = std::vector<std::shared_ptr<const EventCallback>>;

  void append(const char* eventClass, const char* parameterClass,
              std::function<void(const std::shared_ptr<UserEvent>&)> action);
  void dispatchAs(const char* postedClass, std::shared_ptr<UserEvent> event);

  const VeskPlatform::Logger logger_;  // the tracking logger, taken when the dispatcher is made
  std::mutex mutex_;
  // Event class name -> its handlers in registration order. A list is never changed once stored
  // (registering stores a longer copy), so a post runs on its snapshot without the lock.
  std::unordered_map<std::string, std::shared_ptr<const CallbackList>> events_;
  // The names a post found no handler under, each logged once. At most one entry per event class.
  std::unordered_set<std::string> notFoundLogged_;
};

}  // namespace VeskAPI
