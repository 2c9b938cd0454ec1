#pragma once

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace VeskPlatform {

// The latest `capacity` items of a record read back later (the overlay's calls, analytics calls
// and events): adding one more drops the oldest, so a long session keeps a fixed amount of memory.
// Not synchronised; its owner's lock guards it.
template <typename T>
class RecentItems {
 public:
  explicit RecentItems(std::size_t capacity) : capacity_(capacity) {}

  void push(T item) {
    items_.push_back(std::move(item));
    if (items_.size() > capacity_) items_.pop_front();
  }
  std::vector<T> snapshot() const { return {items_.begin(), items_.end()}; }
  void clear() { items_.clear(); }
  std::size_t capacity() const { return capacity_; }

 private:
  std::size_t capacity_;
  std::deque<T> items_;
};

}  // namespace VeskPlatform
