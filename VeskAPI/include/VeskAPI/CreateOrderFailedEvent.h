#pragma once

#include <memory>
#include <string>
#include <utility>

#include "VeskAPI/Product.h"
#include "VeskAPI/UserEvent.h"
#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Part of the modules' vocabulary; the core does not post it.
class VESKAPI_EXPORT CreateOrderFailedEvent : public UserEvent {
 public:
  CreateOrderFailedEvent() = default;
  CreateOrderFailedEvent(std::string userId, std::shared_ptr<Product> product)
      : product(std::move(product)), userId(std::move(userId)) {}

  static const char* eventName() { return "CreateOrderFailedEvent"; }
  const char* eventClassName() const override { return eventName(); }

  std::shared_ptr<Product> product;  // null by default
  std::string userId;
};

}  // namespace VeskAPI
