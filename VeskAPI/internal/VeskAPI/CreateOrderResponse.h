#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The SDK server's reply to order creation.
struct CreateOrderResponse {
  struct Data {
    // Sent as a JSON text holding an object.
    struct CustomInfo {
      std::optional<bool> disableNonChnRegionPayment;

      static std::optional<CustomInfo> fromJSON(const nlohmann::json& value);
    };

    std::optional<std::string> tradeNo;          // another JSON kind reads as absent
    std::optional<CustomInfo> customInfo;        // absent when the text does not decode
    std::optional<std::string> appAccountToken;  // another JSON kind reads as absent
    bool douyinUopTrack = false;                 // required

    static std::optional<Data> fromJSON(const nlohmann::json& value);
  };

  std::string code;  // "0" means the order was created
  std::string msg;
  std::optional<Data> data;  // missing or null: absent

  bool succeeded() const { return code == "0"; }

  static std::optional<CreateOrderResponse> fromJSON(const nlohmann::json& value);
};

}  // namespace VeskAPI
