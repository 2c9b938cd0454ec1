/*
 * Builds log text such as "Lost (NSURLErrorDomain -1005)" from an error's parts.
 */
#include "platform/webkit/WKError.h"

namespace VeskPlatform {

std::string WKError::text() const {
  return localizedDescription + " (" + domain + " " + std::to_string(code) + ")";
}

}  // namespace VeskPlatform
