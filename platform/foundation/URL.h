#pragma once

#include <optional>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// An absolute or relative address as the system's URL type accepts it: the text must consist of
// RFC 3986 characters (unreserved, reserved and "%" followed by two hex digits). A text holding a
// space, a control character, a non-ASCII byte or a bad escape makes no URL.
class VESKPLATFORM_EXPORT URL {
 public:
  static std::optional<URL> make(const std::string& text);

  const std::string& absoluteString() const { return text_; }
  std::string scheme() const;  // lower-cased, "" when there is none
  std::string host() const;    // "" when there is none
  bool isFileURL() const { return scheme() == "file"; }

  bool operator==(const URL& other) const { return text_ == other.text_; }

 private:
  explicit URL(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace VeskPlatform
