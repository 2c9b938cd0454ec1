#pragma once

#include <memory>
#include <string>
#include <utility>

#include "VeskAPI/Product.h"
#include "VeskAPI/UserEvent.h"
#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Posted by the China payment service when the SDK server has created the order.
class VESKAPI_EXPORT CreateOrderSuccessfulEvent : public UserEvent {
 public:
  CreateOrderSuccessfulEvent() = default;
  CreateOrderSuccessfulEvent(std::string userId, std::string orderId,
                             std::shared_ptr<Product> product, bool douyinUOPtrack)
      : product(std::move(product)),
        userId(std::move(userId)),
        orderId(std::move(orderId)),
        douyinUOPtrack(douyinUOPtrack) {}

  static const char* eventName() { return "CreateOrderSuccessfulEvent"; }
  const char* eventClassName() const override { return eventName(); }

  std::shared_ptr<Product> product;  // the purchase's product; null by default
  std::string userId;                // the current user's game-side user id
  std::string orderId;               // the server's trade number
  bool douyinUOPtrack = true;        // the order reply's Douyin tracking switch
};

}  // namespace VeskAPI
