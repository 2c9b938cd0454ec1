#pragma once

#include <memory>
#include <string>
#include <utility>

#include "VeskAPI/Product.h"
#include "VeskAPI/UserEvent.h"
#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Posted by the China payment service when the SDK server has verified the receipt.
class VESKAPI_EXPORT ReceiptValidationSuccessfulEvent : public UserEvent {
 public:
  ReceiptValidationSuccessfulEvent() = default;
  ReceiptValidationSuccessfulEvent(std::string orderId, std::shared_ptr<Product> product)
      : orderId(std::move(orderId)), product(std::move(product)) {}

  static const char* eventName() { return "ReceiptValidationSuccessfulEvent"; }
  const char* eventClassName() const override { return eventName(); }

  std::string orderId;               // the purchase's server order id
  std::shared_ptr<Product> product;  // the purchase's product; null by default
};

}  // namespace VeskAPI
