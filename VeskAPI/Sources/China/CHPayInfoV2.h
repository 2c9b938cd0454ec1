#pragma once

#include <memory>
#include <string>
#include <utility>

#include "VeskAPI/Product.h"

namespace VeskAPI {

// The order of the China purchase under way: the game's request and what the store and the SDK
// server said about it. A value record, copied when passed; the product inside is shared.
struct CHPayInfoV2 {
  explicit CHPayInfoV2(std::shared_ptr<Product> product = nullptr) : product(std::move(product)) {}

  std::shared_ptr<Product> product;  // the game's purchase request, may be absent
  std::string countryCode;           // store country: of the currency answer, then of the purchase
  std::string sdkOrderId;            // the SDK server's order number
  bool disableNonChnRegionPayment = true;  // a store-country change stops the purchase
  std::string applicationAccountToken;     // the account token the store purchase carries
  std::string transactionId;               // the store transaction reported for the purchase

  const std::string& currencyCode() const { return currencyCode_; }
  // Also becomes the product's currencyName.
  void setCurrencyCode(std::string code) {
    currencyCode_ = std::move(code);
    if (product) product->currencyName = currencyCode_;
  }

 private:
  std::string currencyCode_;  // the store's currency code of the product
};

}  // namespace VeskAPI
