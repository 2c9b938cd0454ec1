/*
 * Maps the two process events to their texts and back, the reverse lookup going through rawValue
 * so the texts stand only once.
 */
#include "VeskAPI/ThinkingEventType.h"

namespace VeskAPI {

const char* rawValue(ThinkingEventType type) {
  switch (type) {
    case ThinkingEventType::LOGIN_PROCESS_EVENT:
      return "sdk_login";
    case ThinkingEventType::PAY_PROCESS_EVENT:
      return "sdk_pay";
  }
  return "";
}

std::optional<ThinkingEventType> thinkingEventTypeFromRaw(const std::string& raw) {
  // A new case must be added here too, or its text gives nothing.
  for (auto type : {ThinkingEventType::LOGIN_PROCESS_EVENT, ThinkingEventType::PAY_PROCESS_EVENT}) {
    if (raw == rawValue(type)) return type;
  }
  return std::nullopt;
}

}  // namespace VeskAPI
