#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The business data of one analytics step. Every field is absent until set; each present field is
// sent under its property key (see ThinkingDataManager::onEventWith), customDict entry by entry
// under their own keys. cpUid is not sent: it logs the analytics instances in.
class ThinkingDataModel {
 public:
  ThinkingDataModel() = default;
  // Only isAutoLogin set.
  explicit ThinkingDataModel(bool isAutoLogin);
  ThinkingDataModel(const char*) = delete;  // would otherwise become the Boolean above
  // The order and product fields: orderId as given; from the product dictionary, each member
  // taken only with its exact JSON type: texts "productId", "productName", "currencyName",
  // "gameTradeNo", "roleLevel", "roleVipLevel" and the number "paidAmount" (a numeric text is not
  // taken).
  ThinkingDataModel(std::optional<std::string> orderId,
                    const std::optional<nlohmann::json>& product);

  // Only cpUid set: to the given text, or to "" when none is given (so it is then present).
  static std::shared_ptr<ThinkingDataModel> withCpUid(const std::optional<std::string>& cpUid);
  // Only customDict set.
  static std::shared_ptr<ThinkingDataModel> withCustomDict(
      std::optional<nlohmann::json> customDict);
  // The model of a pay result text: orderId is the text "orderId" of its "order" object, the
  // product fields come from its "product" object. A text that is not a JSON object gives a model
  // with nothing set.
  static std::shared_ptr<ThinkingDataModel> buildDataModel(const std::string& json);

  std::optional<std::string> productID;      // "product_id"
  std::optional<std::string> productName;    // "money_type"
  std::optional<double> payAmount;           // "money"
  std::optional<std::string> currency;       // "currency"
  std::optional<std::string> gameTradeNo;    // "game_order_id"
  std::optional<std::string> orderId;        // "sdk_order_id"
  std::optional<bool> isAutoLogin;           // "is_auto_login"
  std::optional<nlohmann::json> customDict;  // a JSON object; each member under its own key
  std::optional<std::string> cpUid;          // not sent; logs the instances in
  std::optional<std::string> roleLevel;      // "role_level"
  std::optional<std::string> roleVipLevel;   // "role_viplevel"
  std::optional<std::string> pageSource;     // "page_source"
};

}  // namespace VeskAPI
