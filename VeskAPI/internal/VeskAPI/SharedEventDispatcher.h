#pragma once

#include <memory>

#include "VeskAPI/EventDispatcher.h"

namespace VeskAPI {

// Replaces the process-wide dispatcher for every later EventDispatcher::shared(). The replaced
// dispatcher lives on (unused), so references already handed out stay valid. A null dispatcher is
// ignored: there is always one.
void replaceSharedEventDispatcher(std::shared_ptr<EventDispatcher> dispatcher);

}  // namespace VeskAPI
