#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VeskAPI/APIResult.h"
#include "VeskAPI/CHUserModel.h"
#include "VeskAPI/PassportResponse.h"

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

  // Set by the password-reset screens after a reset made while the current login is a one-click
  // login; the next China login then opens the one-click password screen.
  bool isOneClickResetPassword() const { return isOneClickResetPassword_; }
  void setIsOneClickResetPassword(bool value) { isOneClickResetPassword_ = value; }

  // Start-up step of the China flavour: loads the current record from its stored items and
  // appends every stored history entry whose passport id is not yet in the list (of duplicates
  // the first stays). A missing or unreadable stored list adds nothing; it cannot fail.
  void loadHistoryUsers();

  // Continues a login by saved token with the Passport call's outcome (main thread):
  // - request failed: the game gets the login failure 400 "网络错误" (channel 999), no toast;
  // - reply with another code than 1: toast of the reply's message, the login failure with the
  //   reply's code and message, and the failed step tracked as an automatic login;
  // - reply with code 1: the current record takes the reply's token and passport id, counts as
  //   no registration and is saved; the auto-login screen is shown, which verifies the session
  //   and completes the login (until then the record is not logged in); LoginStartEvent is posted.
  void tokenLogin(const Result<PassportResponse>& outcome);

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

  const std::shared_ptr<CHUserModel> currentUser_ = std::make_shared<CHUserModel>();
  mutable std::mutex historyMutex_;
  std::vector<std::shared_ptr<CHUserModel>> historyUserArr_;
  std::atomic<bool> isOneClickResetPassword_{false};
};

}  // namespace VeskAPI
