#pragma once

#include <utility>

namespace VeskPlatform {

// A process-wide object that is made on first use and never destroyed, for state that other
// threads may read while the process ends. exit() (or a return from main) runs the static
// destructors on the thread that calls it while the game's other threads, and the platform's own
// (the analytics writer, the I/O thread), go on running until the process is gone: what they read
// then must still be there. Used as a function-local static in place of the object itself:
//   static NeverDestroyed<Registry> registry;  ...  registry->instances
// or, for a class that only its own members may construct, holding the object it made:
//   static NeverDestroyed<Kit> kit(new Kit);
// The object lives on the heap and is never freed; the holder is a pointer, which has nothing to
// destroy, and keeps the object reachable for the leak checker.
template <typename T>
class NeverDestroyed {
 public:
  template <typename... Args>
  explicit NeverDestroyed(Args&&... args) : object_(new T(std::forward<Args>(args)...)) {}
  explicit NeverDestroyed(T* made) : object_(made) {}
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }

 private:
  T* const object_;
};

}  // namespace VeskPlatform
