#pragma once

#include <memory>
#include <string>
#include <utility>

#include "VeskAPI/Product.h"
#include "VeskAPI/UserEvent.h"
#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Part of the modules' vocabulary; the core does not post it.
class VESKAPI_EXPORT ReceiptValidationFailedEvent : public UserEvent {
 public:
  ReceiptValidationFailedEvent() = default;
  ReceiptValidationFailedEvent(std::string orderId, std::shared_ptr<Product> product)
      : orderId(std::move(orderId)), product(std::move(product)) {}

  static const char* eventName() { return "ReceiptValidationFailedEvent"; }
  const char* eventClassName() const override { return eventName(); }

  std::string orderId;               // the purchase's server order id
  std::shared_ptr<Product> product;  // the purchase's product; null by default
};

}  // namespace VeskAPI
