#pragma once

#include <functional>

#include "VeskAPI/APIResult.h"
#include "VeskAPI/CreateOrderRequest.h"
#include "VeskAPI/CreateOrderResponse.h"
#include "VeskAPI/VerifyOrderRequest.h"
#include "VeskAPI/VerifyOrderResponse.h"

// The payment service's calls to the SDK server; same conduct as those in API_SDKServer.h, except
// that a reply that does not decode shows the toast "数据解析错误".
namespace VeskAPI::API {

// Creates the server order before a purchase. The body is the HMAC-signed query text of the
// request (pairs sorted, empty values left out), sent with a 60 s time-out. A configured address
// that is not a URL fails like a call before initialisation: nothing sent, no toast.
void createOrder(const CreateOrderRequest& request,
                 std::function<void(Result<CreateOrderResponse>)> completionHandler);

// Hands a store transaction to the server: the request plus the HMAC "sign" as one JSON object.
void verifyOrder(const VerifyOrderRequest& request,
                 std::function<void(Result<VerifyOrderResponse>)> completionHandler);

}  // namespace VeskAPI::API
