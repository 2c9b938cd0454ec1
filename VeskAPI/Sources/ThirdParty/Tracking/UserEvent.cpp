#include "VeskAPI/UserEvent.h"

#include "China/CHAccountService.h"

namespace VeskAPI {

// The first event made may be what creates the account service, on the posting thread.
UserEvent::UserEvent() : user(CHAccountService::shared().currentUser()) {}

UserEvent::~UserEvent() = default;

}  // namespace VeskAPI
