#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// What the Global flavour hands to the share module. Shared by reference; every field is a text,
// "" unless set.
class VESKAPI_EXPORT ShareModel {
 public:
  ShareModel() = default;
  // Fills the fields from the game's share object: each member named exactly like a field is
  // taken when it is a JSON string; other members and values of other kinds are left out.
  explicit ShareModel(const nlohmann::json& dict);

  std::string platform;  // "facebook" selects the Facebook share, anything else LINE
  std::string shareTitle;
  std::string shareText;
  std::string shareImageURL;  // address or file path of an image
  std::string shareLinkURL;
  std::string shareQuote;
  std::string shareHashTag;
};

}  // namespace VeskAPI
