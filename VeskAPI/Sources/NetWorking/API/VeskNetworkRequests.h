#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/network/HTTPHeaders.h"
#include "platform/network/HTTPRequest.h"

namespace VeskAPI {

// The requests behind the four VeskNetwork operations, built from the client's header set.
enum class VeskNetworkOperation { getNormal, postNormal, postHttpBody, postPayHttpBody };

// `param` is used by getNormal and postNormal, `body` by the two body posts.
VeskPlatform::HTTPRequest makeVeskNetworkRequest(VeskNetworkOperation operation,
                                                 const std::string& url,
                                                 const VeskPlatform::HTTPHeaders& headers,
                                                 const nlohmann::json& param,
                                                 const std::string& body);

}  // namespace VeskAPI
