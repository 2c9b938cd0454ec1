#pragma once

#include <memory>

#include "platform/uikit/UIControl.h"

namespace VeskAPI {

// Connects a tap (touch-up inside) on `control` to an operation of `target` that takes no sender,
// such as a page's login or close action. The target is held weakly: a tap after it is gone does
// nothing. The operation may be one of a base class of the target. Main thread only.
template <typename Target, typename Owner>
void addTapTarget(VeskPlatform::UIControl& control, const std::weak_ptr<Target>& target,
                  void (Owner::*action)()) {
  control.addAction(VeskPlatform::UIControlEvent::touchUpInside,
                    [target, action](VeskPlatform::UIControl&) {
                      if (const auto strong = target.lock()) ((*strong).*action)();
                    });
}

}  // namespace VeskAPI
