/*
 * Builds a share request from a JSON object by walking one table that pairs each key with the
 * member it fills.
 */
#include "VeskAPI/ShareModel.h"

#include <utility>

namespace VeskAPI {

namespace {

constexpr std::pair<const char*, std::string ShareModel::*> kFields[] = {
    {"platform", &ShareModel::platform},         {"shareTitle", &ShareModel::shareTitle},
    {"shareText", &ShareModel::shareText},       {"shareImageURL", &ShareModel::shareImageURL},
    {"shareLinkURL", &ShareModel::shareLinkURL}, {"shareQuote", &ShareModel::shareQuote},
    {"shareHashTag", &ShareModel::shareHashTag},
};

}  // namespace

ShareModel::ShareModel(const nlohmann::json& dict) {
  if (!dict.is_object()) return;
  for (const auto& [key, field] : kFields) {
    const auto it = dict.find(key);
    // A missing key, a null or a number leaves that member at its initial value.
    if (it != dict.end() && it->is_string()) this->*field = it->get<std::string>();
  }
}

}  // namespace VeskAPI
