#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Support/CHVerifyUtil.h"
#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

// What the registration and real-name pages share: their analytics steps, the consent they ask
// for before registering, and how their card makes room for the keyboard. Main thread only.
namespace VeskAPI {

// A login-kind analytics step, with a fail code and message when given.
void trackRegistStep(const ThinkingStep& step,
                     const std::optional<nlohmann::json>& failCode = std::nullopt,
                     const std::optional<std::string>& failMsg = std::nullopt);
// A failed input check: its message as a toast, then `step` with the check's code and log text.
void rejectInput(const ThinkingStep& step, const CHVerifyResult& check);

// Asks for the consent to the agreements before a registration: the prompt "我已同意并确认注册",
// presented from `page` when the configuration enables it, else only a toast. Either way the
// prompt's opening is tracked with `pageSource`. Agreeing runs `agreeAction` (which ticks the box
// and submits again).
void requestRegistAgreement(VeskPlatform::UIViewController& page, const std::string& pageSource,
                            std::function<void()> agreeAction);

// The card rises by half the keyboard's end frame (0 without one) over 0.2 s, and comes back.
void liftCardForKeyboard(const std::shared_ptr<VeskPlatform::UIView>& card,
                         const VeskPlatform::Notification& notification);
void restCard(const std::shared_ptr<VeskPlatform::UIView>& card);

}  // namespace VeskAPI
