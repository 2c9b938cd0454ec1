/*
 * Answers sign-in requests from a script instead of asking the system. performRequests notes the
 * request, picks an outcome under mutex_, then posts it to the main queue, where one of the
 * delegate's two methods gets it. A single mutex guards the script and the counters, so scripting
 * and requests can come from different threads.
 */
#include "platform/kits/AppleSignInKit.h"

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NeverDestroyed.h"

namespace VeskPlatform {

AppleSignInKit::Outcome AppleSignInKit::Outcome::authorized(AppleIDCredential credential) {
  Outcome outcome;
  outcome.authorization = Authorization{std::move(credential)};
  return outcome;
}

AppleSignInKit::Outcome AppleSignInKit::Outcome::otherCredential() {
  Outcome outcome;
  // A set but empty authorisation still reaches didCompleteWithAuthorization; the delegate sees
  // that appleIDCredential is missing.
  outcome.authorization = Authorization{};
  return outcome;
}

AppleSignInKit::Outcome AppleSignInKit::Outcome::cancelled() { return failed(Canceled); }

AppleSignInKit::Outcome AppleSignInKit::Outcome::failed(int code) {
  Outcome outcome;
  outcome.error =
      KitError{code, "The operation couldn't be completed. (error " + std::to_string(code) + ".)"};
  return outcome;
}

AppleSignInKit& AppleSignInKit::shared() {
  static NeverDestroyed<AppleSignInKit> kit(new AppleSignInKit);
  return *kit;
}

void AppleSignInKit::performRequests(const Request& request, Delegate* delegate) {
  Outcome outcome;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requestCount_;
    lastRequest_ = request;
    // With A queued and a default of cancel, the first request gets A and the second gets the
    // cancel.
    if (queued_.empty()) {
      outcome = defaultOutcome_;
    } else {
      outcome = std::move(queued_.front());
      queued_.pop_front();
    }
  }
  // A request without a delegate is still counted and has used up its queued outcome.
  if (delegate == nullptr) return;
  MainQueue::shared().async([delegate, outcome] {
    if (outcome.authorization) {
      delegate->didCompleteWithAuthorization(*outcome.authorization);
    } else {
      delegate->didCompleteWithError(outcome.error);
    }
  });
}

void AppleSignInKit::setDefaultOutcome(Outcome outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaultOutcome_ = std::move(outcome);
}

void AppleSignInKit::enqueue(Outcome outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.push_back(std::move(outcome));
}

int AppleSignInKit::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requestCount_;
}

std::optional<AppleSignInKit::Request> AppleSignInKit::lastRequest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRequest_;
}

void AppleSignInKit::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  defaultOutcome_ = Outcome::cancelled();
  // Answers already posted to the main queue still arrive after a reset.
  queued_.clear();
  requestCount_ = 0;
  lastRequest_.reset();
}

}  // namespace VeskPlatform
