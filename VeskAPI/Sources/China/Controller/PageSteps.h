#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Support/CHVerifyUtil.h"
#include "VeskAPI/ThinkingDataManager.h"

namespace VeskAPI {

// Analytics of the China pages: every step they record is of the login kind ("sdk_login"), with a
// fail code (a number from a server, a text from an input check) and a fail message only where
// the step has them. Main thread only.
void trackLoginStep(const ThinkingStep& step,
                    const std::optional<nlohmann::json>& failCode = std::nullopt,
                    const std::optional<std::string>& failMsg = std::nullopt);
// A failed input check: the check's code text and its log description go with the step.
void trackCheckFailure(const ThinkingStep& step, const CHVerifyResult& check);

}  // namespace VeskAPI
