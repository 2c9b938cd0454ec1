#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/RoleInfo.h"
#include "VeskAPI/ThinkingDataModel.h"
#include "VeskAPI/ThinkingEvent.h"
#include "VeskAPI/ThinkingEventType.h"
#include "VeskAPI/VeskExport.h"

namespace VeskPlatform {
class AnalyticsInstance;
}

namespace VeskAPI {

// The analytics driver. Two analytics instances receive the same events: the SDK's own
// ("vesk_sdk") and the game's ("vesk_game_sdk"). Every step is one event, "sdk_login" or
// "sdk_pay", whose properties carry the step's code and name, the step's business data and the
// failure code and message of a failed step.
//
// Process-wide state, no instances. Every operation may be called from any thread: the instances
// and the current role are shared pointers replaced and read as a whole, and the kit reads the
// role from its own threads when it builds an event.
//
// Internal to the core: nothing outside the shared library calls it (the test programs that reach
// it link the core's static testing copy), so none of it is exported.
class ThinkingDataManager {
 public:
  ThinkingDataManager() = delete;

  // The property keys of one event type.
  struct EventKeys {
    std::string eventId;    // step code (integer)
    std::string eventName;  // step name
    std::string failCode;   // failure code (any value)
    std::string failMsg;    // failure message
  };

  // Starts the instances from the configuration record: nothing (warning "thinking serverUrl is
  // nil") without a server address or without the record, nor with an address that
  // ServerAddress::isAccepted refuses (an error line naming the key first); then the SDK's
  // instance when p_vesk_thinking_app_id is set and the game's when p_thinking_app_id is set,
  // each with the static and dynamic super properties. Called once per start-up, after the record
  // is built.
  static void initThinking();

  // Tracks one step on both instances (each if it exists) and logs "Tracking info" with the
  // properties. `code` and `msg` are the failure code and message of a failed step; `data` the
  // business data, whose cpUid (when present, even empty) logs both instances in first.
  static void onEventWith(ThinkingEventType eventType, const ThinkingStep& event,
                          const std::optional<nlohmann::json>& code = std::nullopt,
                          const std::optional<std::string>& msg = std::nullopt,
                          const std::shared_ptr<ThinkingDataModel>& data = nullptr);

  // The distinct id of the SDK's instance; nothing when it has not started.
  static std::optional<std::string> getThinkingDistinctID();

  // Keeps the role for the dynamic super properties, then tracks ROLE_LOGIN_SUCCESS.
  static void onEnterGame(const std::shared_ptr<RoleInfo>& roleInfo);
  // Keeps the role for the dynamic super properties; tracks nothing.
  static void onCreateRole(const std::shared_ptr<RoleInfo>& roleInfo);
  // Logs both instances out and forgets the role.
  static void onLogout();

  // The driver's parts, read by tests.
  static EventKeys eventKeys(ThinkingEventType eventType);
  // The static super properties as they would be computed now.
  static nlohmann::json superProperties();
  // The role's six texts, or an empty object without a role.
  static nlohmann::json dynamicSuperProperties();
  // The role handed over last. It is shared with whoever else received it and is treated as
  // read-only from then on.
  static std::shared_ptr<const RoleInfo> currentRole();
  VESKAPI_EXPORT static std::shared_ptr<VeskPlatform::AnalyticsInstance> sdkInstance();
  static std::shared_ptr<VeskPlatform::AnalyticsInstance> gameInstance();
};

}  // namespace VeskAPI
