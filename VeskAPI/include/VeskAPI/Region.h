#pragma once

#include <optional>
#include <string>

namespace VeskAPI {

// The two regional flavours: domestic is the China flavour, oversea the Global one.
enum class Region { domestic, oversea };

const char* rawValue(Region region);
std::optional<Region> regionFromRaw(const std::string& raw);

}  // namespace VeskAPI
