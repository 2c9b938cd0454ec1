#pragma once

#include <functional>
#include <string>

#include "VeskAPI/APIResult.h"
#include "VeskAPI/PassportRequests.h"
#include "VeskAPI/PassportResponse.h"
#include "VeskAPI/VeskExport.h"

// The Passport calls open to the host. Each sends one signed GET to the Passport server through
// VeskHTTPClient::session() and completes exactly once, on the main queue, with the decoded reply
// or an error. A reply whose code is not 1 is a success of the call: read succeeded() and msg.
// A failed exchange shows the toast "网络错误"; a reply that does not decode fails without a toast.
// The loading indicator is shown while the call runs and hidden by its reply.
// Call on the main thread, after the China start-up (before it nothing is sent and the call
// fails).
namespace VeskAPI::API::Passport {

// "loginByToken": login with a saved Passport token.
void loginByToken(const std::string& token,
                  std::function<void(Result<PassportResponse>)> completionHandler);

// "loginByThirdParty": login with a sign-in through another platform.
void loginByThirdparty(const ThirdpartyLoginRequest& request,
                       std::function<void(Result<PassportResponse>)> completionHandler);

}  // namespace VeskAPI::API::Passport
