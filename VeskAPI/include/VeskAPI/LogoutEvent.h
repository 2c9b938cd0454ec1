#pragma once

#include "VeskAPI/UserEvent.h"
#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Posted by the China logout just before the user record is signed out, so handlers still see
// the account that is leaving.
class VESKAPI_EXPORT LogoutEvent : public UserEvent {
 public:
  LogoutEvent() = default;

  static const char* eventName() { return "LogoutEvent"; }
  const char* eventClassName() const override { return eventName(); }
};

}  // namespace VeskAPI
