#pragma once

#include <optional>
#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The error of a failed server call. The description never carries an address with its query, a
// token, a key or a request body.
struct APIError {
  std::string description;
};

// The outcome of a server call: the reply record on success, else the error.
template <class T>
struct Result {
  std::optional<T> value;
  std::optional<APIError> error;

  bool ok() const { return value.has_value() && !error.has_value(); }
};

}  // namespace VeskAPI
