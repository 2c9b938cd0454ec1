#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The SDK server's reply to an order cancellation.
struct CancelOrderResponse {
  std::string code;  // "0" means success
  std::string msg;

  bool succeeded() const { return code == "0"; }

  static std::optional<CancelOrderResponse> fromJSON(const nlohmann::json& value);
};

}  // namespace VeskAPI
