#pragma once

#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// What a sign-in at another platform returned (Sign in with Apple, Game Center, the login
// modules). Shared by reference between the sign-in and the account service that logs in with
// it; every field is a text, "" until the sign-in fills it.
class VESKAPI_EXPORT AuthModel {
 public:
  std::string userID;
  std::string token;
  std::string nickName;
  std::string authorizationCodeStr;
  std::string businessToken;
};

}  // namespace VeskAPI
