#pragma once

#include "VeskAPI/UserEvent.h"
#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Posted by the China logout, after the user record has been signed out.
class VESKAPI_EXPORT LogoutEvent : public UserEvent {
 public:
  LogoutEvent() = default;

  static const char* eventName() { return "LogoutEvent"; }
  const char* eventClassName() const override { return eventName(); }
};

}  // namespace VeskAPI
