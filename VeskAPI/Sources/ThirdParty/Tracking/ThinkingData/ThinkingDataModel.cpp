/*
 * Builds the data that goes with a tracked step, either from one value or from a purchase's JSON
 * text. buildDataModel() parses the text, takes its order and product objects and passes them to
 * the constructor, which reads the single fields. A member that is missing or has the wrong type
 * is left unset instead of failing the whole model.
 */
#include "VeskAPI/ThinkingDataModel.h"

#include "VeskAPI/StringExtensions.h"

namespace VeskAPI {

namespace {

std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<nlohmann::json> objectMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return std::nullopt;
  return *it;
}

}  // namespace

ThinkingDataModel::ThinkingDataModel(bool isAutoLogin) : isAutoLogin(isAutoLogin) {}

ThinkingDataModel::ThinkingDataModel(std::optional<std::string> orderId,
                                     const std::optional<nlohmann::json>& product)
    : orderId(std::move(orderId)) {
  if (!product || !product->is_object()) return;
  productID = textMember(*product, "productId");
  productName = textMember(*product, "productName");
  auto amount = product->find("paidAmount");
  // Integers count as numbers, so 6 becomes 6.0, but the text "6" leaves payAmount unset.
  if (amount != product->end() && amount->is_number()) payAmount = amount->get<double>();
  currency = textMember(*product, "currencyName");
  gameTradeNo = textMember(*product, "gameTradeNo");
  roleLevel = textMember(*product, "roleLevel");
  roleVipLevel = textMember(*product, "roleVipLevel");
}

std::shared_ptr<ThinkingDataModel> ThinkingDataModel::withCpUid(
    const std::optional<std::string>& cpUid) {
  auto model = std::make_shared<ThinkingDataModel>();
  // cpUid is set even when the caller has none, so onEventWith() calls login() on the started
  // instances in either case.
  model->cpUid = cpUid.value_or("");
  return model;
}

std::shared_ptr<ThinkingDataModel> ThinkingDataModel::withCustomDict(
    std::optional<nlohmann::json> customDict) {
  auto model = std::make_shared<ThinkingDataModel>();
  model->customDict = std::move(customDict);
  return model;
}

std::shared_ptr<ThinkingDataModel> ThinkingDataModel::buildDataModel(const std::string& json) {
  const auto result = toDict(json);
  // Text that toDict() cannot turn into a result gives a model without order or product fields,
  // not a null pointer.
  if (!result) return std::make_shared<ThinkingDataModel>(std::nullopt, std::nullopt);
  const auto order = objectMember(*result, "order");
  const auto product = objectMember(*result, "product");
  std::optional<std::string> orderId;
  if (order) orderId = textMember(*order, "orderId");
  // For {"order":{"orderId":"A1"},"product":{"roleLevel":5}} the model gets orderId "A1" and no
  // roleLevel, because 5 is not text.
  return std::make_shared<ThinkingDataModel>(orderId, product);
}

}  // namespace VeskAPI
