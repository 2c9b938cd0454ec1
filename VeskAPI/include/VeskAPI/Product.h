#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// One purchase request of the China flavour, made from the game's order object. Shared by
// reference: the purchase flow, the pay events and the modules' handlers hold the same record.
// The facade makes it on the main thread; afterwards only the purchase flow writes to it
// (currencyName, once, when the store has answered and before the record is handed on), and
// everyone else reads it.
class VESKAPI_EXPORT Product {
 public:
  // A fresh record: every optional field absent, extJson empty.
  Product() = default;

  // The record of the game's order object, or nullptr when "paidAmount", "totalAmount" or
  // "productUnitPrice" is missing or not a number (a text such as "6.00" is not one; neither is an
  // integer without an exact single-precision value). Texts are taken only from JSON strings,
  // productQuantity only from whole JSON numbers; anything else leaves the field absent.
  // "currencyName" is never taken from the order.
  static std::shared_ptr<Product> fromJSON(const nlohmann::json& dict);

  // The record as a JSON object, fields in declaration order under their own names; absent
  // optional fields are left out, extJson is always written.
  nlohmann::ordered_json encode() const;
  // The same object, for results and analytics.
  nlohmann::json toDictionary() const;

  std::optional<std::string> productId;  // the store's product identifier
  std::optional<std::string> productName;
  std::optional<std::string> productDesc;
  std::optional<float> paidAmount;  // in the currency's main unit
  std::optional<std::int64_t> productQuantity;
  std::optional<float> totalAmount;
  std::optional<float> productUnitPrice;
  std::optional<std::string> serverId;
  std::optional<std::string> roleId;
  std::optional<std::string> gameTradeNo;  // the game's own order number
  std::optional<std::string> gameCallbackUrl;
  std::string extJson;  // the game's extension text
  std::optional<std::string> zoneId;
  std::optional<std::string> roleName;
  std::optional<std::string> roleLevel;
  std::optional<std::string> roleVipLevel;
  std::optional<std::string> productUnit;
  std::optional<std::string> currencyName;  // the store's currency code, set by the purchase flow
};

}  // namespace VeskAPI
