#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VeskAPI/APIResult.h"
#include "VeskAPI/AuthModel.h"
#include "VeskAPI/CHUserModel.h"
#include "VeskAPI/PassportResponse.h"
#include "VeskAPI/VeskError.h"

namespace VeskAPI {

// The China flavour's account service: owns the current user record and the history accounts.
// One instance for the process, made on first use (every event reads the current user, so the
// first event posted may be what makes it, on whatever thread posts). Making it loads nothing.
//
// currentUser() is the same object for the whole process and may be read from any thread; the
// history list is kept under a lock and handed out as a snapshot.
class CHAccountService {
 public:
  static CHAccountService& shared();

  // The current China user: never null, never replaced, only filled and cleared in place.
  const std::shared_ptr<CHUserModel>& currentUser() const { return currentUser_; }
  // The history accounts, newest first.
  std::vector<std::shared_ptr<CHUserModel>> historyUserArr() const;
  // One entry (nothing past the end) and the count, without copying the list: the login page's
  // list asks for them row by row.
  std::shared_ptr<CHUserModel> historyUser(std::size_t index) const;
  std::size_t historyUserCount() const;

  // Set by the password-reset screens after a reset made while the current login is a one-click
  // login; the next China login then opens the one-click password screen.
  bool isOneClickResetPassword() const { return isOneClickResetPassword_; }
  void setIsOneClickResetPassword(bool value) { isOneClickResetPassword_ = value; }

  // Start-up step of the China flavour: loads the current record from its stored items and
  // appends the stored history entries, in order, whose passport id is not yet in the list (of
  // duplicates the first stays), until the list holds the five it keeps; later entries are not
  // read. A missing or unreadable stored list adds nothing; it cannot fail. Clear-text copies that
  // an earlier install left in user defaults are moved into the keychain store.
  void loadHistoryUsers();
  // Puts `user` at the front of the history (an entry with the same passport id is replaced, the
  // oldest dropped beyond five) and saves the list. Apple sign-ins (login kind 2) are never kept.
  void addHistoryUser(const std::shared_ptr<CHUserModel>& user);
  // Removes the entry at `index` (a row the account lists show) and saves the list.
  void removeHistoryUser(std::size_t index);
  // Persists the history as the JSON text [{"passport", "token"}, ...] in the keychain store.
  void saveHistoryUsers() const;

  // Login by the saved token of `user` (main thread). On success the record takes the reply and
  // is saved, counts as no registration, and the next page is shown (phone binding, real-name or
  // auto-login); the history is left alone. A refusal or a failed request reports the login
  // failure to the game and shows the login pages.
  void tokenLogin(const std::shared_ptr<CHUserModel>& user);
  // Continues a token login with the Passport call's outcome (main thread):
  // - request failed: the game gets the login failure 400 "网络错误" (channel 999), no toast of
  //   its own; the login pages are shown;
  // - reply with another code than 1: the common failure path as an automatic login, then the
  //   login pages;
  // - reply with code 1: tokenLoginSuccess.
  void tokenLogin(const Result<PassportResponse>& outcome);
  void tokenLoginSuccess(const PassportResponse& reply);

  using LoginSuccessHandler = std::function<void(const PassportResponse&)>;
  using LoginFailureHandler = std::function<void(std::int64_t code, const std::string& msg)>;
  // Account-and-password login (main thread), made from the captcha step's finish. The password
  // travels as its digest only. A failed request reports 400 "网络错误" to the game and calls
  // neither handler; a refusal takes the common failure path, then `failure`; a success takes the
  // common success path, shows the next page, then `success`.
  void accountLogin(const std::string& account, const std::string& password,
                    const std::string& captchaId, const std::optional<std::string>& captchaResult,
                    LoginSuccessHandler success = nullptr, LoginFailureHandler failure = nullptr);
  // Phone number and SMS code login (main thread), for the phone tab. Success: the common success
  // path, no one-click login, the real-name page when the reply demands it else the auto-login
  // page. Refusal: the common failure path. A failed request is only logged (the call has shown
  // "网络错误"); the page stays for another try.
  void smsLogin(const std::string& phone, const std::string& code);
  // Sign in with Apple (main thread): tracks the Apple button step and starts the platform's
  // sign-in, whose answer goes to appleLoginResult. A cancel reaches the game as a login cancel;
  // a failed sign-in as a login failure with the platform's error as the channel part.
  void appleLogin();
  // Logs in at Passport with a successful Apple sign-in. Success: the common success path as an
  // Apple login (the history stays as it is), no one-click login, the next page. A refusal takes
  // the common failure path; a failed request reports 400 "网络错误" to the game.
  void appleLoginRequest(const AuthModel& auth);

  // Common end of every successful Passport login (main thread): the current record takes the
  // reply and is saved; a copy of the reply with the given login kind goes to the front of the
  // history (kind 2, Apple, is never remembered); LoginStartEvent is posted; the record counts as
  // a registration unless its certification is "2". Opens no page: the caller does.
  // loginType: 1 account and password, SMS code, one-click and registration; 2 Apple.
  void loginSuccess(const PassportResponse& reply, int loginType);
  // Common refusal path (main thread): toast of the message, the login failure with the code and
  // message (channel 999) to the game, and the failed step tracked with the isAutoLogin flag.
  void loginFailure(std::int64_t code, const std::string& msg, bool isAutoLogin);
  // Opens the page that follows a successful Passport login: phone binding, real-name
  // verification or the auto-login banner, from the current record's flags.
  void showNextPage();

 private:
  CHAccountService() = default;
  void appleLoginResult(std::int64_t code, const std::optional<std::string>& message,
                        const std::optional<VeskError>& platformError,
                        const std::shared_ptr<AuthModel>& auth);

  const std::shared_ptr<CHUserModel> currentUser_ = std::make_shared<CHUserModel>();
  mutable std::mutex historyMutex_;
  std::vector<std::shared_ptr<CHUserModel>> historyUserArr_;
  std::atomic<bool> isOneClickResetPassword_{false};
};

}  // namespace VeskAPI
