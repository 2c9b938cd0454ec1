#pragma once

#include <optional>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/foundation/URL.h"

namespace VeskPlatform {

// A request a web view loads: the address (absent when the request has none) and the method.
struct VESKPLATFORM_EXPORT URLRequest {
  URLRequest() = default;
  explicit URLRequest(URL address) : url(std::move(address)) {}
  static URLRequest withString(const std::string& text) {
    URLRequest request;
    request.url = URL::make(text);
    return request;
  }

  std::optional<URL> url;
  std::string httpMethod = "GET";
};

}  // namespace VeskPlatform
