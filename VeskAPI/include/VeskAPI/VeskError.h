#pragma once

#include <cstdint>
#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The error a module or a platform sign-in hands back with a failure: a code of its own and a
// description meant for people, which the SDK passes on as the channel message of a result.
struct VESKAPI_EXPORT VeskError {
  std::int64_t code = 0;
  std::string localizedDescription;
};

}  // namespace VeskAPI
