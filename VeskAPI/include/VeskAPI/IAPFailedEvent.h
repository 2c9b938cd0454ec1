#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "VeskAPI/Product.h"
#include "VeskAPI/UserEvent.h"
#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Posted by the China payment service for every failed or cancelled purchase.
class VESKAPI_EXPORT IAPFailedEvent : public UserEvent {
 public:
  IAPFailedEvent() = default;
  // An absent order id gives "".
  IAPFailedEvent(const std::optional<std::string>& orderId, std::shared_ptr<Product> product)
      : orderId(orderId.value_or("")), product(std::move(product)) {}

  static const char* eventName() { return "IAPFailedEvent"; }
  const char* eventClassName() const override { return eventName(); }

  std::string orderId;               // the purchase's server order id
  std::shared_ptr<Product> product;  // the purchase's product; null by default
};

}  // namespace VeskAPI
