#pragma once

#include <optional>
#include <string>

namespace VeskAPI {

// Why a server call failed: a readable description without addresses, queries, headers or bodies.
struct APIError {
  std::string description;
};

// The outcome of a server call: a reply record or an error.
template <class T>
struct Result {
  std::optional<T> value;
  std::optional<APIError> error;
  bool ok() const { return value.has_value(); }
};

}  // namespace VeskAPI
