/*
 * Reports start-up, login and purchase results to the game's delegate and to analytics. The
 * regional implementations and the facade call these senders with a ready-made result text, from
 * which the failure senders derive the tracked error code. The two start-up senders also move the
 * shared start-up outcome, which decides whether sdkInitialize may run again. After a login, the
 * player's id is fetched back from the active implementation through the facade.
 */
#include "DaduDIDCallBack.h"

#include <nlohmann/json.hpp>

#include "VeskAPI/DaduDID.h"
#include "VeskAPI/DaduDIDCallBackDelegate.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/ThinkingDataModel.h"
#include "VeskAPI/ThinkingEvent.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/VeskCode.h"
#include "StartUpState.h"
#include "VeskAPIProtcol.h"
#include "platform/foundation/JSONText.h"

namespace VeskAPI {

namespace {

void trackLogin(const ThinkingStep& step, std::optional<nlohmann::json> code = std::nullopt,
                std::optional<std::string> msg = std::nullopt,
                std::shared_ptr<ThinkingDataModel> data = nullptr) {
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT, step, code, msg, data);
}

// The game-side user id of the active implementation's user text, "" when it has none readable.
std::optional<std::string> currentCpUid() {
  // Keeps the implementation alive while its text is read. No implementation or no user text gives
  // an empty optional, while a text without a string "cpUid" gives "", so the caller can tell the
  // two apart.
  auto sdk = DaduDID::shared().sdk();
  if (!sdk) return std::nullopt;
  const auto text = sdk->getUserInfo();
  if (!text) return std::nullopt;
  const auto info = VeskPlatform::JSONText::parse(*text);
  if (info.is_object()) {
    const auto it = info.find("cpUid");
    if (it != info.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string();
}

}  // namespace

void DaduDIDCallBack::onInitSuccess() {
  // Set before the delegate hears of it, so a repeated sdkInitialize from inside the callback
  // doesn't start again.
  setStartUpOutcome(StartUpOutcome::succeeded);
  trackLogin(ThinkingEvent::INIT_SUCCESS());
  if (auto delegate = sdkDelegate()) delegate->onInitNotifierSuccess();
}

void DaduDIDCallBack::onInitFailure(const std::string& result) {
  // Comes first so that the delegate can retry from inside its callback; with the outcome still
  // running, sdkInitialize would return without doing anything.
  setStartUpOutcome(StartUpOutcome::failed);
  trackLogin(ThinkingEvent::INIT_FAIL(), nlohmann::json(static_cast<std::int64_t>(VeskCode::InitFailed)),
             result);
  if (auto delegate = sdkDelegate()) delegate->onInitNotifierFailureWithResult(result);
}

void DaduDIDCallBack::onLoginSuccess() {
  if (auto delegate = sdkDelegate()) delegate->onAccountLoginSuccess();
  // Read after the delegate has returned, so the step reflects what the delegate may have changed
  // in the account. An empty optional sends no data model; "" sends one with an empty id.
  const auto cpUid = currentCpUid();
  trackLogin(ThinkingEvent::LOGIN_SUCCESS(), std::nullopt, std::nullopt,
             cpUid ? ThinkingDataModel::withCpUid(*cpUid) : nullptr);
}

void DaduDIDCallBack::onLoginFailure(const std::string& result) {
  // The code is taken out of the result text, so callers must pass the JSON built by the result
  // helpers, not a bare message.
  trackLogin(ThinkingEvent::LOGIN_FAIL(), nlohmann::json(Util::getErrorCodeinResult(result)), result);
  if (auto delegate = sdkDelegate()) delegate->onAccountLoginFailureWithResult(result);
}

void DaduDIDCallBack::onLoginCancel() {
  trackLogin(ThinkingEvent::LOGIN_CANCEL());
  if (auto delegate = sdkDelegate()) delegate->onAccountLoginCancel();
}

void DaduDIDCallBack::onPayFailure(const std::string& result) {
  ThinkingDataManager::onEventWith(ThinkingEventType::PAY_PROCESS_EVENT, ThinkingEvent::PAY_FAIL(),
                                   nlohmann::json(Util::getErrorCodeinResult(result)), result,
                                   ThinkingDataModel::buildDataModel(result));
  if (auto delegate = sdkDelegate()) delegate->onPayFailureWithResult(result);
}

void DaduDIDCallBack::onPayCancel(const std::string& result) {
  // A cancellation has no error code or message to track, but the result still supplies the data
  // model.
  ThinkingDataManager::onEventWith(ThinkingEventType::PAY_PROCESS_EVENT, ThinkingEvent::PAY_CANCEL(),
                                   std::nullopt, std::nullopt,
                                   ThinkingDataModel::buildDataModel(result));
  if (auto delegate = sdkDelegate()) delegate->onPayCancelWithResult(result);
}

}  // namespace VeskAPI
