/*
 * Turns each call into one entry in the call log and keeps no state of its own, so the code
 * requires no order between initialisation, login and payment. Small helpers shape the arguments
 * on the way: keyArgument() hides the app key, optional() writes missing values as null, and
 * readable() cleans up the payment amount.
 */
#include "platform/kits/ReyunKit.h"

#include <charconv>

#include "platform/kits/KitCallLog.h"

namespace VeskPlatform {

namespace {

constexpr const char* kKit = "Reyun";

// Keeps only whether a key was given, so a log reader can still tell a missing key from a present
// one.
nlohmann::json keyArgument(const std::string& appKey) { return appKey.empty() ? "" : "<set>"; }

// Null keeps the key in the entry and tells an absent value from an empty string. Parentheses
// build the json on purpose: braces can wrap a json value in a one-element array.
template <class T>
nlohmann::json optional(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The amount as a person reads it: the double nearest to the float's shortest decimal text
// (6.99, not 6.989999771118164).
double readable(float amount) {
  char text[64];
  // Without a precision, to_chars writes the fewest digits that still identify the float. For 0.1f
  // that is "0.1", which reads back as the double 0.1, where plain widening gives
  // 0.10000000149011612. No terminating null is written, so written.ptr marks the end for
  // from_chars.
  const auto written = std::to_chars(text, text + sizeof text, amount);
  double value = amount;  // kept if the text does not read back (never for a float's own text)
  std::from_chars(text, written.ptr, value);
  return value;
}

}  // namespace

void ReyunKit::preInitWithAppKey(const std::string& appKey) {
  KitCallLog::record(kKit, "preInitWithAppKey", {{"appKey", keyArgument(appKey)}});
}

void ReyunKit::enableAppleSearchAdsAttribution() {
  KitCallLog::record(kKit, "enableAppleSearchAdsAttribution");
}

void ReyunKit::initWithAppKey(const std::string& appKey, const std::string& channelId,
                              const std::optional<std::string>& caid1,
                              const std::optional<std::string>& caid2,
                              const std::optional<nlohmann::json>& installParams,
                              const std::optional<nlohmann::json>& startupParams) {
  KitCallLog::record(kKit, "initWithAppKey",
                     {{"appKey", keyArgument(appKey)},
                      {"channelId", channelId},
                      {"caid1", optional(caid1)},
                      {"caid2", optional(caid2)},
                      {"installParams", optional(installParams)},
                      {"startupParams", optional(startupParams)}});
}

void ReyunKit::registerWithAccountId(const std::string& accountId,
                                     const std::optional<nlohmann::json>& params) {
  KitCallLog::record(kKit, "registerWithAccountId",
                     {{"accountId", accountId}, {"params", optional(params)}});
}

void ReyunKit::loginWithAccountId(const std::string& accountId,
                                  const std::optional<nlohmann::json>& params) {
  KitCallLog::record(kKit, "loginWithAccountId",
                     {{"accountId", accountId}, {"params", optional(params)}});
}

void ReyunKit::payment(const std::string& orderId, const std::string& paymentType,
                       const std::string& currencyType, float amount,
                       const std::optional<nlohmann::json>& params) {
  // The json library stores floating-point numbers as double, so passing the float directly would
  // log the widened digits.
  KitCallLog::record(kKit, "payment",
                     {{"orderId", orderId},
                      {"paymentType", paymentType},
                      {"currencyType", currencyType},
                      {"amount", readable(amount)},
                      {"params", optional(params)}});
}

}  // namespace VeskPlatform
