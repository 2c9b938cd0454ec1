#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace DavarData {

// Storage of a record made only of optional texts (absent differs from ""). The reporting client
// keeps a reference to the role record the game hands it and writes into it, while the game may
// read or write the same object on its own thread, so each get and set is one locked step.
template <std::size_t Count>
class TextRecord {
 public:
  using Text = std::optional<std::string>;

  TextRecord() = default;
  TextRecord(const TextRecord& other) : fields_(other.snapshot()) {}
  TextRecord& operator=(const TextRecord& other) {
    if (this != &other) {
      auto copied = other.snapshot();
      std::lock_guard<std::mutex> lock(mutex_);
      fields_ = std::move(copied);
    }
    return *this;
  }

  Text get(std::size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fields_[index];
  }
  void set(std::size_t index, Text value) {
    std::lock_guard<std::mutex> lock(mutex_);
    fields_[index] = std::move(value);
  }
  std::array<Text, Count> snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fields_;
  }

 private:
  mutable std::mutex mutex_;
  std::array<Text, Count> fields_;
};

}  // namespace DavarData

// One text property of a record: a getter `name()` and a setter `setter(value)` reading and
// writing slot `index` of the record's `fields_`.
#define DAVAR_TEXT_PROPERTY(name, setter, index)                         \
  std::optional<std::string> name() const { return fields_.get(index); } \
  void setter(std::optional<std::string> value) { fields_.set(index, std::move(value)); }
