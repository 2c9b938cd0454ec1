#pragma once

#include <mutex>

#include "ThirdParty/Apple/SignIn/SignInCompletion.h"
#include "platform/kits/AppleSignInKit.h"

namespace VeskAPI {

// Sign in with Apple for both flavours. One instance for the process. A user sets myComplete
// (replacing the earlier one; it is never cleared) and then calls startLogin(); the kit's answer
// reaches the completion installed when it arrives, on the main queue.
class AppleLoginManager : public VeskPlatform::AppleSignInKit::Delegate {
 public:
  static AppleLoginManager& shared();

  void setMyComplete(SignInCompletion complete);
  // Asks the kit for a sign-in with the full name and e-mail scopes.
  void startLogin();

  // The kit's answers (main queue).
  void didCompleteWithAuthorization(
      const VeskPlatform::AppleSignInKit::Authorization& authorization) override;
  void didCompleteWithError(const VeskPlatform::KitError& error) override;

 private:
  AppleLoginManager() = default;
  SignInCompletion myComplete() const;

  mutable std::mutex mutex_;
  SignInCompletion myComplete_;
};

}  // namespace VeskAPI
