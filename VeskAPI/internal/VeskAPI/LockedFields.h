#pragma once

#include <mutex>
#include <utility>

namespace VeskAPI {

// The fields of a record that one thread writes while others read, kept under one lock. Each get
// or set is one locked step; update() changes several fields in one step.
template <class Fields>
class LockedFields {
 public:
  template <class T>
  T get(T Fields::*field) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fields_.*field;
  }
  template <class T>
  void set(T Fields::*field, T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    fields_.*field = std::move(value);
  }
  template <class Change>
  void update(Change&& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::forward<Change>(change)(fields_);
  }

 private:
  mutable std::mutex mutex_;
  Fields fields_;
};

}  // namespace VeskAPI
