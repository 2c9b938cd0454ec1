#pragma once

#include <functional>
#include <optional>
#include <string>

#include "VeskAPI/CodeMessageResponse.h"
#include "VeskAPI/PassportResponse.h"

namespace VeskAPI {

// The China account service's operations that maintain an account outside the login itself:
// verification codes, phone binding, registration with real-name data and password reset. Each
// sends one Passport request and handles its single outcome on the main queue: a request failure
// or a refusal (code other than 1) is logged, toasted (the call layer already toasted a failed
// exchange) and tracked where that step exists, and the page's completion is not called, so the
// page stays as it is. Pages validate input and decide what follows a success.
//
// Class operations; call on the main thread. Nothing is kept between calls; two calls in flight
// send two requests and both replies are handled.
class CHAccountMaintenance {
 public:
  CHAccountMaintenance() = delete;

  using CodeCompletion = std::function<void(const CodeMessageResponse&)>;
  using PassportCompletion = std::function<void(const PassportResponse&)>;

  // Checks a code sent to `account` (an e-mail address when it holds "@", else a phone number).
  // `success` runs only when the code is right.
  static void checkCodeIsRight(const std::string& account, const std::string& code,
                               CodeCompletion success);
  // Sends the phone-binding code to `phone` for the account `passportId`.
  static void sendBindPhoneCode(const std::string& passportId, const std::string& phone,
                                CodeCompletion completion = nullptr);
  // Binds `phone` to the current user with the code sent to it.
  static void bindPhone(const std::string& phone, const std::string& code,
                        CodeCompletion completion);
  // Registers `account` (e-mail when it holds "@", else phone) with the verified code (absent in a
  // one-click registration), the password as typed (sent as its digest; absent when none was
  // chosen) and the real-name data.
  // A success logs the new account in and opens the auto-login page, which reports the
  // registration to the game; nothing else ever tells the game.
  static void registAccount(const std::string& account, const std::optional<std::string>& code,
                            const std::optional<std::string>& password, const std::string& name,
                            const std::string& idCard,
                            const std::optional<std::string>& bindPhone = std::nullopt);
  // Asks for a password-reset code for `account`, with the captcha's id and result (forgotten
  // password) or with the logged-in player's token (reset from the user centre).
  static void sendResetPwdCode(const std::string& account, const std::string& captchaId,
                               const std::optional<std::string>& captchaResult,
                               const std::optional<std::string>& token,
                               CodeCompletion completion = nullptr);
  // Sets a new password (sent as its digest) for `account` with the reset code.
  static void resetPassword(const std::string& account, const std::string& code,
                            const std::string& newPassword,
                            PassportCompletion completion = nullptr);
};

}  // namespace VeskAPI
