#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The SDK server's reply to a purchase verification.
struct VerifyOrderResponse {
  struct Data {
    std::optional<std::string> tradeNo;  // missing or null: absent; another JSON kind fails

    static std::optional<Data> fromJSON(const nlohmann::json& value);
  };

  std::string code;  // "0" means verified and delivered
  std::string msg;
  std::optional<Data> data;  // missing or null: absent

  bool succeeded() const { return code == "0"; }

  static std::optional<VerifyOrderResponse> fromJSON(const nlohmann::json& value);
};

}  // namespace VeskAPI
