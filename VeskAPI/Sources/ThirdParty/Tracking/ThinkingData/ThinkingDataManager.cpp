/*
 * Tracks login and payment steps through up to two analytics instances, one for the SDK and one
 * for the game. initThinking() starts them from the configuration and fills their slots; until
 * then onEventWith() still builds and logs its properties but sends nothing. Each event combines
 * the model's fields and the step's keys, while the instances hold the fixed and role-dependent
 * super properties. The role lives in a third slot, set on entering the game or creating a role
 * and cleared on logout.
 */
#include "VeskAPI/ThinkingDataManager.h"

#include <atomic>
#include <optional>

#include "Support/InfoPlist.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/Version.h"
#include "VeskAPI/VeskLogger.h"
#include "VeskAPI/VeskNetwork.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/ServerAddress.h"
#include "platform/kits/AnalyticsKit.h"

namespace VeskAPI {

using VeskPlatform::AnalyticsInstance;

namespace {

constexpr const char* kSdkInstanceName = "vesk_sdk";
constexpr const char* kGameInstanceName = "vesk_game_sdk";

// Process-wide slots, replaced and read whole with atomic operations: the kit reads the role on its
// own threads while the game's thread replaces it, and payment tasks track off the main thread.
// Never destroyed: threads go on tracking while the process exits.
std::shared_ptr<AnalyticsInstance>& sdkSlot() {
  static VeskPlatform::NeverDestroyed<std::shared_ptr<AnalyticsInstance>> instance;
  return *instance;
}
std::shared_ptr<AnalyticsInstance>& gameSlot() {
  static VeskPlatform::NeverDestroyed<std::shared_ptr<AnalyticsInstance>> instance;
  return *instance;
}
std::shared_ptr<const RoleInfo>& roleSlot() {
  static VeskPlatform::NeverDestroyed<std::shared_ptr<const RoleInfo>> role;
  return *role;
}

// The slot shares the caller's object instead of copying it, so the RoleInfo must not be changed
// after it is handed over; null clears the role.
void setRole(const std::shared_ptr<RoleInfo>& roleInfo) {
  std::atomic_store(&roleSlot(), std::shared_ptr<const RoleInfo>(roleInfo));
}

// Starts one named instance and gives it the super properties. Both instances of a start get the
// same properties: `properties` keeps them once made (device id, user agent), for the second.
std::shared_ptr<AnalyticsInstance> startInstance(const char* name, const std::string& appId,
                                                 const std::string& serverUrl,
                                                 std::optional<nlohmann::json>& properties) {
  auto instance = VeskPlatform::AnalyticsKit::start({name, appId, serverUrl});
  if (!instance) return nullptr;  // the kit's refusals are not examined
  // Super properties left from an earlier start are dropped first, so keys no longer set do not
  // linger.
  instance->clearSuperProperties();
  // Made only once an instance has really started, and at most once per initThinking() call.
  if (!properties) properties = ThinkingDataManager::superProperties();
  instance->setSuperProperties(*properties);
  // Passed as a function, not as a result, so that the role can be read afresh after the start.
  instance->setDynamicSuperProperties(&ThinkingDataManager::dynamicSuperProperties);
  return instance;
}

// The properties a model contributes: each present field under its key, then the custom entries
// (replacing fields of the same key, whatever their place in the model). cpUid is not a property.
nlohmann::json modelProperties(const ThinkingDataModel& model) {
  nlohmann::json properties = nlohmann::json::object();
  auto put = [&properties](const char* key, const auto& field) {
    // Tests presence, not value: an isAutoLogin of false is still written as is_auto_login false,
    // while an unset field leaves its key out.
    if (field) properties[key] = *field;
  };
  put("product_id", model.productID);
  put("money_type", model.productName);
  put("money", model.payAmount);
  put("currency", model.currency);
  put("game_order_id", model.gameTradeNo);
  put("sdk_order_id", model.orderId);
  put("is_auto_login", model.isAutoLogin);
  put("role_level", model.roleLevel);
  put("role_viplevel", model.roleVipLevel);
  put("page_source", model.pageSource);
  // update() throws on a non-object, hence the check. With a payAmount of 6 and a custom money
  // entry of 8, the event carries money 8.
  if (model.customDict && model.customDict->is_object()) properties.update(*model.customDict);
  return properties;
}

}  // namespace

void ThinkingDataManager::initThinking() {
  const auto config = configModel();
  std::string serverUrl = config ? config->p_thinking_server_url : "";
  // The events carry the player's account and roles: the server address passes the rule for
  // every server of the SDK, or the analytics start as without one.
  if (!serverUrl.empty() && !VeskPlatform::ServerAddress::isAccepted(serverUrl)) {
    error(VeskLogger::tracking(),
          "the analytics server (thinking_server_url; p_thinking_server_url of "
          "dadudid_config.json) refused: it must be https (plain http only to this device's "
          "loopback address)");
    serverUrl.clear();
  }
  // Past this check config cannot be null, since a missing configuration leaves serverUrl empty;
  // the code below dereferences it without a test.
  if (serverUrl.empty()) {
    warning(VeskLogger::tracking(), "thinking serverUrl is nil");
    return;
  }
  std::optional<nlohmann::json> properties;
  // Each app id switches its own instance: with only the game's id set, the SDK's slot stays as it
  // was.
  if (!config->p_vesk_thinking_app_id.empty()) {
    info(VeskLogger::tracking(), "start config vesk thinking");
    std::atomic_store(&sdkSlot(), startInstance(kSdkInstanceName, config->p_vesk_thinking_app_id,
                                                serverUrl, properties));
  }
  if (!config->p_thinking_app_id.empty()) {
    info(VeskLogger::tracking(), "start config game thinking");
    std::atomic_store(&gameSlot(), startInstance(kGameInstanceName, config->p_thinking_app_id,
                                                 serverUrl, properties));
  }
}

void ThinkingDataManager::onEventWith(ThinkingEventType eventType, const ThinkingStep& event,
                                      const std::optional<nlohmann::json>& code,
                                      const std::optional<std::string>& msg,
                                      const std::shared_ptr<ThinkingDataModel>& data) {
  const EventKeys keys = eventKeys(eventType);
  nlohmann::json properties = data ? modelProperties(*data) : nlohmann::json::object();
  // Written after the model's properties, so a custom entry cannot override the step's own id and
  // name.
  properties[keys.eventId] = event.code;
  properties[keys.eventName] = event.eventID;
  if (code) {
    properties[keys.failCode] = *code;
  } else {
    // Removes a fail code that came in through the custom entries: the key is present only when
    // the caller passes a code.
    properties.erase(keys.failCode);
  }
  if (msg) {
    properties[keys.failMsg] = *msg;
  } else {
    properties.erase(keys.failMsg);
  }

  // Local copies keep both instances alive through this call even if another thread replaces the
  // slots.
  const auto sdk = sdkInstance();
  const auto game = gameInstance();
  // The account is set before track(), so this event already counts for it; a model without cpUid
  // leaves the account unchanged.
  if (data && data->cpUid) {
    if (sdk) sdk->login(*data->cpUid);
    if (game) game->login(*data->cpUid);
  }
  if (eventType == ThinkingEventType::PAY_PROCESS_EVENT) properties["pay_type"] = "apple";

  const char* eventName = rawValue(eventType);
  if (sdk) sdk->track(eventName, properties);
  if (game) game->track(eventName, properties);
  info(VeskLogger::tracking(), "Tracking info", properties);
}

std::optional<std::string> ThinkingDataManager::getThinkingDistinctID() {
  const auto sdk = sdkInstance();
  if (!sdk) return std::nullopt;
  return sdk->distinctId();
}

void ThinkingDataManager::onEnterGame(const std::shared_ptr<RoleInfo>& roleInfo) {
  // Stored before the event is tracked, so that the event's dynamic properties can already carry
  // the new role.
  setRole(roleInfo);
  onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT, ThinkingEvent::ROLE_LOGIN_SUCCESS());
}

void ThinkingDataManager::onCreateRole(const std::shared_ptr<RoleInfo>& roleInfo) {
  setRole(roleInfo);
}

void ThinkingDataManager::onLogout() {
  if (const auto sdk = sdkInstance()) sdk->logout();
  if (const auto game = gameInstance()) game->logout();
  setRole(nullptr);
}

ThinkingDataManager::EventKeys ThinkingDataManager::eventKeys(ThinkingEventType eventType) {
  const std::string prefix = rawValue(eventType);  // "sdk_login" or "sdk_pay"
  // For "sdk_pay" the keys are sdk_pay_event_id, sdk_pay_event_name, sdk_pay_fail_code and
  // sdk_pay_fail_msg.
  return {prefix + "_event_id", prefix + "_event_name", prefix + "_fail_code",
          prefix + "_fail_msg"};
}

nlohmann::json ThinkingDataManager::superProperties() {
  const auto config = configModel();
  const ConfigModel empty;
  // The reference avoids a copy; config and empty both live until the return, so it stays valid.
  // Without a configuration the default values of ConfigModel are used.
  const ConfigModel& record = config ? *config : empty;
  return {{"sdk_app_id", record.sdk_app_id},
          {"sdk_app_name", InfoPlist::value("CFBundleDisplayName")},
          {"plan_id", record.sdk_plan_id},
          {"channel_id", record.sdk_channel_name},
          {"sdk_device_id", Util::deviceID()},
          {"vesk_sdk_ios", Version::SDKVersion},
          {"sdk_channel_version", Version::channelVersion},
          {"event_source", "client"},
          {"user_agent", VeskNetwork::shared().userAgent()}};
}

nlohmann::json ThinkingDataManager::dynamicSuperProperties() {
  // One snapshot serves all six fields, so a role replaced meanwhile cannot mix old and new
  // values.
  const auto role = currentRole();
  if (!role) return nlohmann::json::object();
  return {{"role_id", role->roleId},       {"role_name", role->roleName},
          {"role_level", role->roleLevel}, {"role_viplevel", role->roleVipLevel},
          {"server_id", role->serverId},   {"server_name", role->serverName}};
}

std::shared_ptr<const RoleInfo> ThinkingDataManager::currentRole() {
  return std::atomic_load(&roleSlot());
}

std::shared_ptr<AnalyticsInstance> ThinkingDataManager::sdkInstance() {
  return std::atomic_load(&sdkSlot());
}

std::shared_ptr<AnalyticsInstance> ThinkingDataManager::gameInstance() {
  return std::atomic_load(&gameSlot());
}

}  // namespace VeskAPI
