#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "China/CHAccountService.h"
#include "China/VeskViewController.h"
#include "facade/ChinaTestSupport.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualClock.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UIKeyboardTesting.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/ViewFinder.h"
#include "platform/uikit/ViewOutline.h"

namespace VeskTesting {

// The China pages driven as a player would, against the server emulator: the SDK is started, each
// round shows its pages in a fresh game controller, and the test taps, types and reads what the
// page on top shows. Time moves only when the test moves the manual clock.
class ChinaScreenTest : public ChinaTest {
 protected:
  using Strings = std::vector<std::string>;

  void TearDown() override {
    VeskAPI::setGameRootController(nullptr);
    VeskPlatform::UIKeyboardTesting::reset();
    ChinaTest::TearDown();
  }

  // Starts the SDK and begins the first round.
  void begin() {
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    freshRound();
  }
  // Forgets what earlier rounds left: pages, callbacks, toasts and steps.
  void freshRound() {
    root = std::make_shared<VeskPlatform::UIViewController>();
    root->loadViewIfNeeded();
    VeskAPI::setGameRootController(root);
    delegate->clear();
    VeskPlatform::ProgressHUDTesting::reset();
    stepMark = steps().size();
  }
  // The analytics steps since the round began, as "<code> <name>".
  Strings stepsOfRound() const {
    auto all = steps();
    if (stepMark > all.size()) return {};
    return {all.begin() + static_cast<std::ptrdiff_t>(stepMark), all.end()};
  }
  // Lets queued work and replies that are on their way come in (real time bounds the loopback).
  void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    auto& queue = VeskPlatform::MainQueue::shared();
    queue.runUntil([] { return false; }, quiet);
    queue.drain();
  }
  // Moves the manual clock on and runs what fell due.
  void advance(double seconds) {
    auto& queue = VeskPlatform::MainQueue::shared();
    VeskPlatform::MainQueueTesting::advance(
        queue,
        std::chrono::duration_cast<VeskPlatform::Duration>(std::chrono::duration<double>(seconds)));
    queue.drain();
  }

  // The SDK's navigation stack in the game controller (null when nothing is shown).
  VeskPlatform::UINavigationController* navigation() const {
    if (root->childViewControllers().empty()) return nullptr;
    return dynamic_cast<VeskPlatform::UINavigationController*>(
        root->childViewControllers()[0].get());
  }
  // The page on top of the SDK's stack.
  std::shared_ptr<VeskPlatform::UIViewController> topPage() const {
    auto* stack = navigation();
    return stack ? stack->topViewController() : nullptr;
  }
  template <typename Page>
  std::shared_ptr<Page> topPageAs() const {
    return std::dynamic_pointer_cast<Page>(topPage());
  }
  // The view tree the player sees now (a presented prompt over the pages, else the pages).
  std::shared_ptr<VeskPlatform::UIView> shown() const {
    return VeskPlatform::ViewFinder::shownRoot(*root);
  }
  std::string outline() const {
    auto view = shown();
    view->layoutIfNeeded();
    return VeskPlatform::outline(view->snapshot());
  }
  // Whether the shown tree has a visible view with that text or name.
  bool showsText(const std::string& text) const {
    return VeskPlatform::ViewFinder::byText(shown(), text) != nullptr;
  }
  // Taps the visible control named `name` (its identifier or its text); runs the queue after and
  // lays out the screen the player sees next (a list that opened shows its rows).
  void tap(const std::string& name) {
    auto control = std::dynamic_pointer_cast<VeskPlatform::UIControl>(
        VeskPlatform::ViewFinder::byName(shown(), name));
    ASSERT_NE(control, nullptr) << "no control " << name << " in\n" << outline();
    ASSERT_TRUE(control->tap()) << name << " does not take taps";
    VeskPlatform::MainQueue::shared().drain();
    shown()->layoutIfNeeded();
  }
  // Types into the visible text field named `name` (identifier, text or placeholder).
  void type(const std::string& name, const std::string& text) {
    auto field = std::dynamic_pointer_cast<VeskPlatform::UITextField>(
        VeskPlatform::ViewFinder::byName(shown(), name));
    ASSERT_NE(field, nullptr) << "no field " << name << " in\n" << outline();
    field->type(text);
    VeskPlatform::MainQueue::shared().drain();
  }

  static VeskAPI::CHAccountService& accounts() { return VeskAPI::CHAccountService::shared(); }
  static const std::shared_ptr<VeskAPI::CHUserModel>& user() { return accounts().currentUser(); }

  std::shared_ptr<VeskPlatform::UIViewController> root;
  std::size_t stepMark = 0;
};

}  // namespace VeskTesting
