#pragma once

#include <functional>

#include "VeskAPI/APIResult.h"
#include "VeskAPI/CancelOrderRequest.h"
#include "VeskAPI/CancelOrderResponse.h"
#include "VeskAPI/GetParameterGroupRequest.h"
#include "VeskAPI/GetParameterGroupResponse.h"
#include "VeskAPI/VerifySessionRequest.h"
#include "VeskAPI/VerifySessionResponse.h"
#include "VeskAPI/VeskExport.h"

// Calls to the SDK server (the configuration's sdk_host_domain). Each is one POST through
// VeskHTTPClient::session(): it shows the loading indicator, hides it when the reply is in, shows
// the toast "网络错误" when the exchange fails (no connection, time-out, status outside 200-299,
// a body that is not JSON) and calls its completion exactly once, on the main queue, with the
// decoded reply or an error. A reply whose own code is not "0" is a success of the call: read its
// succeeded(). Before initialisation (no session or no configuration record) nothing is sent and
// the completion gets an error. Any thread may call them.
namespace VeskAPI::API {

// The server-side switches for an app and a game user; form fields, unsigned. No toast when the
// reply does not decode.
void getParameterGroup(const GetParameterGroupRequest& request,
                       std::function<void(Result<GetParameterGroupResponse>)> completionHandler);

// Cancels a server order; form fields with the HMAC "sign". No toast when the reply does not
// decode.
void cancelOrder(const CancelOrderRequest& request,
                 std::function<void(Result<CancelOrderResponse>)> completionHandler);

// Exchanges a Passport login for the game-side identity. The request arrives signed (its "sign"
// member set by the caller) and is sent as it is, as form fields. No toast when the reply does
// not decode.
void verifySession(const VerifySessionRequest& request,
                   std::function<void(Result<VerifySessionResponse>)> completionHandler);

}  // namespace VeskAPI::API
