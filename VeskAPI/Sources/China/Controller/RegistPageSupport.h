#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "China/Controller/CardKeyboard.h"
#include "China/Controller/PageSteps.h"
#include "Support/CHVerifyUtil.h"
#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

// What the registration and real-name pages share: their analytics steps, the consent they ask
// for before registering, and how their card makes room for the keyboard. Main thread only.
namespace VeskAPI {

// A failed input check: its message as a toast, then `step` with the check's code and log text.
void rejectInput(const ThinkingStep& step, const CHVerifyResult& check);

// Asks for the consent to the agreements before a registration: the prompt "我已同意并确认注册",
// presented from `page` when the configuration enables it, else only a toast. Either way the
// prompt's opening is tracked with `pageSource`. Agreeing runs `agreeAction` (which ticks the box
// and submits again).
void requestRegistAgreement(VeskPlatform::UIViewController& page, const std::string& pageSource,
                            std::function<void()> agreeAction);

}  // namespace VeskAPI
