#include "VeskAPI/Product.h"

#include <cfloat>
#include <charconv>
#include <cmath>

#include "NetWorking/API/JSONCoding.h"

namespace VeskAPI {

namespace {

using Text = std::optional<std::string> Product::*;

// The text fields read from the game's order, in reading order ("currencyName" is not one of
// them: the purchase flow sets it from the store).
const std::pair<const char*, Text> kOrderTexts[] = {
    {"productId", &Product::productId},
    {"productName", &Product::productName},
    {"productDesc", &Product::productDesc},
    {"serverId", &Product::serverId},
    {"roleId", &Product::roleId},
    {"gameTradeNo", &Product::gameTradeNo},
    {"gameCallbackUrl", &Product::gameCallbackUrl},
    {"zoneId", &Product::zoneId},
    {"roleName", &Product::roleName},
    {"roleLevel", &Product::roleLevel},
    {"roleVipLevel", &Product::roleVipLevel},
    {"productUnit", &Product::productUnit},
};

// An amount as a single-precision number: a JSON fraction gives the nearest value (nothing when
// it lies beyond the single-precision range); a JSON integer only when it has an exact value.
std::optional<float> singlePrecision(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_float()) {
    const double number = value->get<double>();
    if (!std::isfinite(number) || std::fabs(number) > FLT_MAX) return std::nullopt;
    return static_cast<float>(number);
  }
  // long double holds every 64-bit integer exactly, so the comparison tells an exact float.
  long double exact = 0;
  if (value->is_number_unsigned()) {
    exact = static_cast<long double>(value->get<std::uint64_t>());
  } else if (value->is_number_integer()) {
    exact = static_cast<long double>(value->get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  const auto single = static_cast<float>(exact);
  if (static_cast<long double>(single) != exact) return std::nullopt;
  return single;
}

// The amount as the number a reader of the JSON text expects: the double of the shortest decimal
// text that reads back as the same float (0.99f gives 0.99, not 0.9900000095367432).
double shortestDecimal(float amount) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof(text), amount);
  double value = amount;
  std::from_chars(text, written.ptr, value);  // locale-independent, unlike strtod
  return value;
}

}  // namespace

std::shared_ptr<Product> Product::fromJSON(const nlohmann::json& dict) {
  const JSONCodingReader order(dict);
  auto product = std::make_shared<Product>();
  for (const auto& [key, field] : kOrderTexts) (*product).*field = order.textIfText(key);
  product->extJson = order.textIfText("extJson").value_or("");
  const auto* quantity = order.member("productQuantity");
  product->productQuantity = quantity ? jsonInt64(*quantity) : std::nullopt;
  product->paidAmount = singlePrecision(order.member("paidAmount"));
  product->totalAmount = singlePrecision(order.member("totalAmount"));
  product->productUnitPrice = singlePrecision(order.member("productUnitPrice"));
  // The three amounts are required: an order without them cannot be bought.
  if (!product->paidAmount || !product->totalAmount || !product->productUnitPrice) return nullptr;
  return product;
}

nlohmann::ordered_json Product::encode() const {
  auto object = nlohmann::ordered_json::object();
  const auto put = [&object](const char* key, const auto& field) {
    if (field) object[key] = *field;
  };
  const auto putAmount = [&object](const char* key, const std::optional<float>& amount) {
    if (amount) object[key] = shortestDecimal(*amount);
  };
  put("productId", productId);
  put("productName", productName);
  put("productDesc", productDesc);
  putAmount("paidAmount", paidAmount);
  put("productQuantity", productQuantity);
  putAmount("totalAmount", totalAmount);
  putAmount("productUnitPrice", productUnitPrice);
  put("serverId", serverId);
  put("roleId", roleId);
  put("gameTradeNo", gameTradeNo);
  put("gameCallbackUrl", gameCallbackUrl);
  object["extJson"] = extJson;
  put("zoneId", zoneId);
  put("roleName", roleName);
  put("roleLevel", roleLevel);
  put("roleVipLevel", roleVipLevel);
  put("productUnit", productUnit);
  put("currencyName", currencyName);
  return object;
}

nlohmann::json Product::toDictionary() const { return encode(); }

}  // namespace VeskAPI
