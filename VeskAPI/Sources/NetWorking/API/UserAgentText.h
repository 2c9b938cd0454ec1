#pragma once

#include <string>

namespace VeskAPI {

// The User-Agent text of both HTTP clients for `appId`; the other pieces come from the app bundle
// and the device.
std::string makeUserAgent(const std::string& appId);

}  // namespace VeskAPI
