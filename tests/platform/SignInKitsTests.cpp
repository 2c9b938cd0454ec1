// The Sign in with Apple and Game Center stand-ins: scripted answers, delivered on the main queue.
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/MainQueue.h"
#include "platform/kits/AppleSignInKit.h"
#include "platform/kits/GameCenterKit.h"
#include "support/TestApp.h"

using namespace VeskPlatform;

namespace {

struct RecordingDelegate : AppleSignInKit::Delegate {
  std::vector<std::string> calls;
  bool onMainThread = true;
  void didCompleteWithAuthorization(const AppleSignInKit::Authorization& authorization) override {
    onMainThread = onMainThread && MainQueue::shared().isMainThread();
    calls.push_back(authorization.appleIDCredential
                        ? "apple:" + authorization.appleIDCredential->user
                        : "other");
  }
  void didCompleteWithError(const KitError& error) override {
    onMainThread = onMainThread && MainQueue::shared().isMainThread();
    calls.push_back("error:" + std::to_string(error.code));
  }
};

}  // namespace

class SignInKitsTest : public VeskTesting::AppTest {};

TEST_F(SignInKitsTest, AppleAnswersEachRequestOnceOnTheMainQueueQueuedOutcomesFirst) {
  auto& kit = AppleSignInKit::shared();
  kit.enqueue(
      AppleSignInKit::Outcome::authorized({"user-1", std::nullopt, std::nullopt, std::nullopt}));
  kit.enqueue(AppleSignInKit::Outcome::otherCredential());
  kit.setDefaultOutcome(AppleSignInKit::Outcome::failed(AppleSignInKit::Failed));
  RecordingDelegate delegate;
  // Requests made from another thread are still answered on the main queue.
  std::thread([&] {
    for (int i = 0; i < 3; ++i) {
      kit.performRequests({{AppleSignInKit::Scope::fullName, AppleSignInKit::Scope::email}},
                          &delegate);
    }
  }).join();
  EXPECT_TRUE(delegate.calls.empty());
  MainQueue::shared().drain();
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"apple:user-1", "other", "error:1004"}));
  EXPECT_TRUE(delegate.onMainThread);
  EXPECT_EQ(kit.requestCount(), 3);
  ASSERT_TRUE(kit.lastRequest());
  EXPECT_EQ(kit.lastRequest()->requestedScopes.size(), 2U);
}

TEST_F(SignInKitsTest, GameCenterPlaysItsScriptedHandlerCallsAndLaterOnesOnTheMainQueue) {
  auto& kit = GameCenterKit::shared();
  kit.setScript({GameCenterKit::HandlerCall::needsSignIn(),
                 GameCenterKit::HandlerCall::failed(2, "cancelled"),
                 GameCenterKit::HandlerCall::authenticated("G:7", "Seven")});
  std::vector<std::string> calls;
  kit.setAuthenticateHandler(
      [&](std::shared_ptr<UIViewController> screen, std::optional<KitError> error) {
        EXPECT_TRUE(MainQueue::shared().isMainThread());
        const auto player = kit.localPlayer();
        calls.push_back(std::string(screen ? "screen" : "-") + "|" +
                        (error ? std::to_string(error->code) : "-") + "|" +
                        (player.isAuthenticated ? player.playerID + "/" + player.alias : "out"));
      });
  EXPECT_TRUE(calls.empty());
  MainQueue::shared().drain();
  kit.callHandler(GameCenterKit::HandlerCall::authenticated("G:8", "Eight"));
  MainQueue::shared().drain();
  EXPECT_EQ(calls, (std::vector<std::string>{"screen|-|out", "-|2|out", "-|-|G:7/Seven",
                                             "-|-|G:8/Eight"}));
  EXPECT_EQ(kit.authenticationCount(), 1);
}
