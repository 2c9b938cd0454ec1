/*
 * Passes the China pages' analytics steps to the tracking manager, with failed input checks
 * reduced to the same call.
 */
#include "China/Controller/PageSteps.h"

namespace VeskAPI {

void trackLoginStep(const ThinkingStep& step, const std::optional<nlohmann::json>& failCode,
                    const std::optional<std::string>& failMsg) {
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT, step, failCode, failMsg);
}

void trackCheckFailure(const ThinkingStep& step, const CHVerifyResult& check) {
  // A check without a code sends none; the description sent is separate from the check's toast
  // message.
  trackLoginStep(step, check.code ? std::optional<nlohmann::json>(*check.code) : std::nullopt,
                 check.logDescription);
}

}  // namespace VeskAPI
