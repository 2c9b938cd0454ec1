#pragma once

#include <pthread.h>

#include <mutex>

namespace VeskPlatform {

// fork() copies only the thread that calls it: a lock that another thread of the parent held at
// that moment stays held in the child for ever, and the child's first use of it never returns.
// keepFreeAcrossFork<lock>() makes fork() wait until no thread holds the mutex that `lock()`
// returns and hold it itself across the fork, so that the parent and the child both go on with it
// free and with what it guards whole. Registered once per process, at load, by a namespace-scope
// initialiser:
//   const bool kRootFreeAcrossFork = keepFreeAcrossFork<rootMutex>();
// For a never-destroyed mutex under which no other lock registered so is taken (the fork takes
// them one after the other in no set order) and under which nothing forks.
// `Settle`, when given, runs in the forking thread once the mutex is held, before the fork: for
// work that calls made under the mutex left running on threads of their own, which the fork waits
// out so that the child gets what the mutex guards whole.
template <std::mutex& (*Lock)(), void (*Settle)() = nullptr>
bool keepFreeAcrossFork() {
  return ::pthread_atfork(
             [] {
               Lock().lock();
               if constexpr (Settle != nullptr) Settle();
             },
             [] { Lock().unlock(); }, [] { Lock().unlock(); }) == 0;
}

}  // namespace VeskPlatform
