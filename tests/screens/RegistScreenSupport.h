#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/Controller/RegistController.h"
#include "China/Controller/WebViewController.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/LoginFailedEvent.h"
#include "VeskAPI/LoginSuccessfulEvent.h"
#include "VeskAPI/RegistFailedEvent.h"
#include "VeskAPI/RegistSuccessfulEvent.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "screens/LoginPageSupport.h"
#include "screens/PassportReplies.h"
#include "screens/WebPageSupport.h"

namespace VeskTesting {

// The registration and real-name pages driven against the emulator. The game's callbacks and the
// login events go into one timeline, so a test sees in which order the game and the modules
// heard of a login or a registration.
class RegistScreenTest : public LoginPageTest {
 protected:
  void SetUp() override {
    LoginPageTest::SetUp();
    delegate->onCall = [this](const std::string& call) { timeline.push_back(call); };
    ASSERT_NO_FATAL_FAILURE(begin());
    recordEvent<VeskAPI::LoginSuccessfulEvent>();
    recordEvent<VeskAPI::RegistSuccessfulEvent>();
    recordEvent<VeskAPI::LoginFailedEvent>();
    recordEvent<VeskAPI::RegistFailedEvent>();
  }
  template <class Event>
  void recordEvent() {
    VeskAPI::EventDispatcher::shared().registerHandler<Event>(
        [this](const std::shared_ptr<Event>& event) {
          timeline.push_back(std::string(Event::eventName()) + " " +
                             event->accountType.value_or("<none>") + " " +
                             event->user->passportID());
        });
  }

  // Forgets callbacks, toasts, steps and the timeline, keeping the pages.
  void markRound() {
    delegate->clear();
    timeline.clear();
    VeskPlatform::ProgressHUDTesting::reset();
    stepMark = steps().size();
  }

  // The login page's account tab opens the registration page, as a player would; the round then
  // starts afresh with both pages on the stack.
  std::shared_ptr<VeskAPI::RegistController> openRegistPage() {
    openAccountTab();
    tap("registBtn");
    auto page = topPageAs<VeskAPI::RegistController>();
    EXPECT_NE(page, nullptr) << outline();
    markRound();
    return page;
  }

  // Replaces what the field named `name` holds by `text`, typed.
  void retype(const std::string& name, const std::string& text) {
    const auto field = std::dynamic_pointer_cast<VeskPlatform::UITextField>(
        VeskPlatform::ViewFinder::byName(shown(), name));
    ASSERT_NE(field, nullptr) << "no field " << name;
    field->setText("");
    type(name, text);
  }

  // Taps `name` and runs the main queue until `done` (replies come over the loopback).
  template <class Predicate>
  void tapUntil(const std::string& name, Predicate done) {
    ASSERT_NO_FATAL_FAILURE(tap(name));
    ASSERT_TRUE(runUntil(done)) << name << "\n" << outline();
    VeskPlatform::MainQueue::shared().drain();
  }
  // Taps `name` and waits until a toast is shown.
  void tapUntilToast(const std::string& name) {
    const auto before = toasts().size();
    tapUntil(name, [&] { return toasts().size() > before; });
  }

  // Answers the captcha page the game's controller presents: solved with `result`, or closed
  // unsolved when there is none. The one place that plays the captcha page.
  void answerCaptcha(const std::optional<std::string>& result) {
    ASSERT_TRUE(runUntil([&] { return root->presentedViewController() != nullptr; }));
    const auto page =
        std::dynamic_pointer_cast<VeskAPI::WebViewController>(root->presentedViewController());
    ASSERT_NE(page, nullptr);
    if (!result) {
      VeskTesting::closePage(*page);
    } else {
      VeskTesting::answerCaptcha(*page, VeskTesting::captchaIdOf(*page), *result);
    }
    VeskPlatform::MainQueue::shared().drain();
  }

  // The banner's time runs out and the session is verified: the game hears of the login.
  void finishAtTheBanner() {
    ASSERT_TRUE(runUntil([&] { return autoLoginShown(); })) << outline();
    advance(3);
    ASSERT_TRUE(runUntil([&] { return !delegate->calls().empty(); }));
    VeskPlatform::MainQueue::shared().drain();
  }

  // The decrypted parameters of the last Passport request for `word` (null when none).
  nlohmann::json lastSent(const std::string& word) const {
    const auto all = passportRequests(emulator, word);
    return all.empty() ? nlohmann::json() : all.back();
  }
  std::size_t passportRequestCount() const { return emulator.requests("/passport/").size(); }

  // The fail code and message of the last step `name`.
  static std::pair<nlohmann::json, nlohmann::json> failOf(const std::string& name) {
    const auto step = lastStep(name);
    return {step.value("sdk_login_fail_code", nlohmann::json()),
            step.value("sdk_login_fail_msg", nlohmann::json())};
  }

  Strings timeline;
};

}  // namespace VeskTesting
