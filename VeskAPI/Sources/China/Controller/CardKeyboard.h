#pragma once

#include <memory>

#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UIView.h"

namespace VeskAPI {

// How a China page's card makes room for the keyboard: it rises by half the height of the
// keyboard's end frame (not at all when the notification carries none) and comes back to rest,
// each animated over 0.2 s on the main queue's clock. Main thread only.
void liftCardForKeyboard(const std::shared_ptr<VeskPlatform::UIView>& card,
                         const VeskPlatform::Notification& keyboardWillShow);
void restCard(const std::shared_ptr<VeskPlatform::UIView>& card);

}  // namespace VeskAPI
