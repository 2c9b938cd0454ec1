/*
 * Converts the configuration record to and from JSON through four tables, each pairing a JSON key
 * with a pointer to the field it fills. Decoding and encoding walk the same tables, so a record
 * written by one is read back by the other under the same keys and types. Decoding fills a local
 * record and gives up at the first mismatch, so the caller gets a complete record or nothing. A
 * field left out of the tables would be neither written nor read and would silently keep its
 * default.
 */
#include "China/CHConfigModel.h"

#include <limits>

namespace VeskAPI {

namespace {

using nlohmann::json;

// T ties a table to one field type, so a key paired with a field of another type does not compile.
template <typename T>
struct Member {
  const char* key;
  T CHConfigModel::*field;
};

using M = CHConfigModel;

// Each key here is required: after adding or renaming one, JSON saved earlier no longer decodes.
const Member<std::string> kTexts[] = {
    {"veskAppId", &M::veskAppId},
    {"veskPlanId", &M::veskPlanId},
    {"veskSecretKey", &M::veskSecretKey},
    {"clientVersion", &M::clientVersion},
    {"passportUrl", &M::passportUrl},
    {"passportAppId", &M::passportAppId},
    {"passportAppKey", &M::passportAppKey},
    {"privacyPolicy", &M::privacyPolicy},
    {"serviceAgreement", &M::serviceAgreement},
    {"deviceOrientation", &M::deviceOrientation},
    {"shanyanAppId", &M::shanyanAppId},
    {"sentryDsn", &M::sentryDsn},
    {"douyinUopAppId", &M::douyinUopAppId},
    {"douyinUopAppName", &M::douyinUopAppName},
    {"reyunAppKey", &M::reyunAppKey},
    {"reyunChannelId", &M::reyunChannelId},
    {"thinkingGameAppId", &M::thinkingGameAppId},
    {"thinkingSdkAppId", &M::thinkingSdkAppId},
    {"thinkingServerUrl", &M::thinkingServerUrl},
    {"solarEngineAppKey", &M::solarEngineAppKey},
};

const Member<std::optional<std::string>> kOptionalTexts[] = {
    {"cacheControl", &M::cacheControl},
    {"lastModified", &M::lastModified},
};

const Member<std::int64_t> kIntegers[] = {
    {"cacheExpiredTime", &M::cacheExpiredTime},
    {"switchAccountDisplayTime", &M::switchAccountDisplayTime},
    {"sentryAppHangTimeoutSeconds", &M::sentryAppHangTimeoutSeconds},
    {"toastDurationSeconds", &M::toastDurationSeconds},
};

const Member<bool> kFlags[] = {
    {"enableBindPhone", &M::enableBindPhone},
    {"enableEmailRegister", &M::enableEmailRegister},
    {"enableOneClickLogin", &M::enableOneClickLogin},
    {"enableAppleLogin", &M::enableAppleLogin},
    {"enableFastLogin", &M::enableFastLogin},
    {"enableAgreementAlert", &M::enableAgreementAlert},
    {"enableDebugMode", &M::enableDebugMode},
    {"sentryEnabled", &M::sentryEnabled},
    {"sentryDebugMode", &M::sentryDebugMode},
    {"sentryOomTrackingEnabled", &M::sentryOomTrackingEnabled},
    {"sentryAppHangTrackingEnabled", &M::sentryAppHangTrackingEnabled},
    {"sentryAutoPerformanceTrackingEnabled", &M::sentryAutoPerformanceTrackingEnabled},
    {"douyinUopEnabled", &M::douyinUopEnabled},
    {"reyunPaySuccessReport", &M::reyunPaySuccessReport},
    {"toastEnabled", &M::toastEnabled},
    {"logCollectEnabled", &M::logCollectEnabled},
    {"logFileEnabled", &M::logFileEnabled},
    {"storeKit2Enabled", &M::storeKit2Enabled},
    {"bdaSignalEnabled", &M::bdaSignalEnabled},
    {"solarEngineEnabled", &M::solarEngineEnabled},
    {"solarEnginePaySuccessReport", &M::solarEnginePaySuccessReport},
};

// A JSON integer that fits a signed 64-bit value (fractions and larger unsigned values do not).
bool readInteger(const json& value, std::int64_t& out) {
  // Must come before the signed test, which also accepts unsigned values: 9223372036854775807
  // passes here, while 9223372036854775808 is refused instead of turning negative.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  // Parsed negatives such as -5 get past this; 3.0 is stored as a floating-point number and is
  // refused.
  if (!value.is_number_integer()) return false;
  out = value.get<std::int64_t>();
  return true;
}

}  // namespace

std::optional<CHConfigModel> CHConfigModel::fromJSON(const json& object) {
  if (!object.is_object()) return std::nullopt;
  CHConfigModel model;
  for (const auto& m : kTexts) {
    auto it = object.find(m.key);
    // An empty string passes; a missing key, null or another type rejects the whole record.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    model.*m.field = it->get<std::string>();
  }
  for (const auto& m : kOptionalTexts) {
    auto it = object.find(m.key);
    if (it == object.end() || it->is_null()) continue;
    // Being optional excuses absence only: a number here still rejects the record.
    if (!it->is_string()) return std::nullopt;
    model.*m.field = it->get<std::string>();
  }
  for (const auto& m : kIntegers) {
    auto it = object.find(m.key);
    if (it == object.end() || !readInteger(*it, model.*m.field)) return std::nullopt;
  }
  for (const auto& m : kFlags) {
    auto it = object.find(m.key);
    // No conversion is made, so 1 or "true" is refused.
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    model.*m.field = it->get<bool>();
  }
  return model;
}

json CHConfigModel::toJSON() const {
  json out = json::object();
  for (const auto& m : kTexts) out[m.key] = this->*m.field;
  for (const auto& m : kOptionalTexts) {
    // Tests presence, not content: a present but empty text is written as "" and comes back
    // present.
    if (const auto& value = this->*m.field) out[m.key] = *value;
  }
  // These are stored as signed numbers, while parsed text yields unsigned ones for non-negative
  // values; readInteger takes both.
  for (const auto& m : kIntegers) out[m.key] = this->*m.field;
  for (const auto& m : kFlags) out[m.key] = this->*m.field;
  return out;
}

}  // namespace VeskAPI
