#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI::Util {

// Result texts handed to the game's delegate. All are pure and safe on any thread; a text that
// cannot be written comes back as the empty text.

// {"channel":{"code","msg"},"sdk":{"code","msg"}}. Absent messages are empty texts, an absent
// channel code is VeskCode::Null.
std::string commonCallbackJson(int64_t sdkCode,
                               const std::optional<std::string>& sdkMsg = std::nullopt,
                               std::optional<int64_t> channelCode = std::nullopt,
                               const std::optional<std::string>& channelMsg = std::nullopt);

// The failure result plus "order" {"gameTradeNo","orderId"} and "product" (the caller's product
// dictionary, an empty object when absent or not an object).
std::string paySuccessOrFailJson(int64_t sdkCode, const std::optional<std::string>& sdkMsg,
                                 std::optional<int64_t> channelCode,
                                 const std::optional<std::string>& channelMsg,
                                 const std::optional<std::string>& orderID,
                                 const std::optional<std::string>& gameTradeNo,
                                 const std::optional<nlohmann::json>& product);

// {"gameTradeNo","orderId","product"}; no "sdk" or "channel" member.
std::string payCancelJson(const std::optional<std::string>& orderID,
                          const std::optional<std::string>& gameTradeNo,
                          const std::optional<nlohmann::json>& product);

// The effective code of a result text: the channel code unless it is absent or 999, else the sdk
// code, else 999. Only integral JSON numbers count as codes; anything unreadable gives 999.
int64_t getErrorCodeinResult(const std::string& result);

// The one writer of the system's JSON texts: keys sorted by code point at every level, compact,
// "/" written as "\/", non-ASCII as raw UTF-8, control characters escaped, integers as integers,
// floats in their shortest round-trip form. Takes an object (or array); gives nothing when the
// value cannot be written (invalid UTF-8, NaN or infinity, another top-level kind, arrays and
// objects nested more than 512 levels deep).
std::optional<std::string> jsonData(const nlohmann::json& dict);

}  // namespace VeskAPI::Util
