#pragma once

#include "VeskAPI/RouterManager.h"

namespace VeskAPI {

// The one answer of a platform sign-in (Sign in with Apple, Game Center): a VeskCode result code
// (Success with a record, AccountCancel, LoginFailed), an optional message, the platform's error
// and the record of the signed-in account. The same shape as a login module's answer.
using SignInCompletion = ModuleCompletion;

}  // namespace VeskAPI
