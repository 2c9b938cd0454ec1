#pragma once

#include <memory>

#include "VeskAPI/CHUserRecord.h"
#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The base of every event that the core posts on the EventDispatcher. Each event carries the China
// flavour's current user record, the very object the account service holds (not a copy), so later
// changes to the record are visible through the event; handlers see it read-only. In the Global
// flavour that is the empty record the account service was made with.
//
// Every event class has a static eventName() (its unqualified class name, the key the dispatcher
// files handlers under) and returns the same text from eventClassName() for the object's own
// class. The names are plain texts so that modules built as other shared libraries meet the core
// on them whatever their type information says.
class VESKAPI_EXPORT UserEvent {
 public:
  UserEvent();
  virtual ~UserEvent();

  static const char* eventName() { return "UserEvent"; }
  virtual const char* eventClassName() const { return eventName(); }

  const std::shared_ptr<const CHUserRecord> user;  // never null
};

}  // namespace VeskAPI
