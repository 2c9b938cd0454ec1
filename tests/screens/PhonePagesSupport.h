#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "China/Controller/WebViewController.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/LoginFailedEvent.h"
#include "VeskAPI/LoginStartEvent.h"
#include "VeskAPI/LoginSuccessfulEvent.h"
#include "VeskAPI/LogoutEvent.h"
#include "VeskAPI/RegistFailedEvent.h"
#include "VeskAPI/RegistSuccessfulEvent.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "screens/LoginPageSupport.h"
#include "screens/PassportReplies.h"
#include "screens/WebPageSupport.h"

namespace VeskTesting {

// The phone tab, password recovery and the user centre against the server emulator: rounds that
// keep their pages, taps that wait for Passport's reply, the captcha page answered as a player
// would, and the login events in the order they were posted.
class PhonePagesTest : public LoginPageTest {
 protected:
  static constexpr const char* kCodeSent = "验证码已发送，请注意查收";

  // Forgets callbacks, toasts, steps and events, keeping the pages.
  void markRound() {
    delegate->clear();
    VeskPlatform::ProgressHUDTesting::reset();
    stepMark = steps().size();
    events.clear();
  }
  // Taps a control whose action ends in one Passport reply (which hides the loading indicator),
  // and waits for that reply to be handled.
  void tapAndAwaitReply(const std::string& name) {
    const auto before = hudDismissals();
    ASSERT_NO_FATAL_FAILURE(tap(name));
    ASSERT_TRUE(runUntil([&] { return hudDismissals() > before; })) << name;
    VeskPlatform::MainQueue::shared().drain();
  }
  // What a tap stopped by an input check left in the round: the check's toast alone, and the
  // steps `expected`, the last of which carries the check's fail code and message.
  void expectStoppedByCheck(const Strings& expected, const std::string& toast,
                            const std::string& failCode, const std::string& failMessage) const {
    EXPECT_EQ(toasts(), Strings{toast});
    EXPECT_EQ(stepsOfRound(), expected);
    ASSERT_FALSE(expected.empty());
    const auto failed = lastStep(expected.back().substr(expected.back().find(' ') + 1));
    EXPECT_EQ(failed.value("sdk_login_fail_code", nlohmann::json()), failCode);
    EXPECT_EQ(failed.value("sdk_login_fail_msg", nlohmann::json()), failMessage);
  }
  // Records the login events from now on, as "<event> <account type> <passport id>".
  void recordLoginEvents() {
    record<VeskAPI::LoginStartEvent>();
    record<VeskAPI::LoginSuccessfulEvent>();
    record<VeskAPI::LoginFailedEvent>();
    record<VeskAPI::RegistSuccessfulEvent>();
    record<VeskAPI::RegistFailedEvent>();
    record<VeskAPI::LogoutEvent, false>();
  }

  // The captcha page the game's controller presents once Passport asked for a test, or null.
  std::shared_ptr<VeskAPI::WebViewController> captchaPage() {
    runUntil([&] { return root->presentedViewController() != nullptr; });
    return std::dynamic_pointer_cast<VeskAPI::WebViewController>(root->presentedViewController());
  }
  // The player's answer on the captcha page shown: solved with `result`, or closed unsolved.
  // True when a captcha page was there to answer.
  bool answerCaptcha(const std::optional<std::string>& result) {
    const auto page = captchaPage();
    if (!page) return false;
    if (!result) {
      VeskTesting::closePage(*page);
    } else {
      VeskTesting::answerCaptcha(*page, VeskTesting::captchaIdOf(*page), *result);
    }
    VeskPlatform::MainQueue::shared().drain();
    return true;
  }

  // A Passport account with a bound phone, signed in as the current user by its token.
  void signIn(const std::string& phone, const std::string& password = "") {
    addAccount(phone, password);
    user()->setToken(emulator.tokenFor(phone).value_or(""));
    user()->setPassportID(phone);
    user()->setIsLogin(true);
  }
  // The last login line of the SDK log holding `text`, or "".
  std::string logLine(const std::string& text) const {
    const auto lines = logs->containing(text);
    return lines.empty() ? std::string() : lines.back();
  }

  std::vector<std::string> events;

 private:
  template <class Event, bool kHasAccountType = true>
  void record() {
    VeskAPI::EventDispatcher::shared().registerHandler<Event>(
        [this](const std::shared_ptr<Event>& event) {
          std::string line = Event::eventName();
          if constexpr (kHasAccountType) line += " " + event->accountType.value_or("<none>");
          events.push_back(line + " " + event->user->passportID());
        });
  }
};

}  // namespace VeskTesting
