/*
 * Turns the SDK's outcome callbacks into output lines: each override passes its own name, with the
 * result when there is one, to DemoOutput::callback, which redacts, counts and prints it. The two
 * initialisation callbacks also record their outcome in an atomic, which init() lets another
 * thread poll. Nothing else changes between calls, so the overrides need no order among
 * themselves.
 */
#pragma once

#include <atomic>
#include <memory>

#include "DemoOutput.h"
#include "VeskAPI/DaduDIDCallBackDelegate.h"

namespace VeskDemo {

// The game's delegate: prints every callback with its result text. Any thread. The SDK keeps it
// for the process, so it shares the output rather than borrowing it.
class DemoDelegate : public VeskAPI::DaduDIDCallBackDelegate {
 public:
  enum class Init { pending, succeeded, failed };

  // `output` must not be null, since it is dereferenced here. The reference comes from output_
  // because the parameter has already been moved from.
  explicit DemoDelegate(std::shared_ptr<DemoOutput> output)
      : output_(std::move(output)), out_(*output_) {}

  // The outcome of the latest initialisation.
  Init init() const { return init_.load(); }

  void onInitNotifierSuccess() override {
    // Stored before the line is counted and printed, so a thread that sees callbacks() rise for it
    // already finds the outcome in init().
    init_ = Init::succeeded;
    out_.callback("onInitNotifierSuccess");
  }
  void onInitNotifierFailureWithResult(const std::string& result) override {
    init_ = Init::failed;
    out_.callback("onInitNotifierFailureWithResult", result);
  }
  void onAccountLoginSuccess() override { out_.callback("onAccountLoginSuccess"); }
  void onAccountLoginCancel() override { out_.callback("onAccountLoginCancel"); }
  void onAccountLoginFailureWithResult(const std::string& result) override {
    out_.callback("onAccountLoginFailureWithResult", result);
  }
  void onAccountBindSuccess() override { out_.callback("onAccountBindSuccess"); }
  void onAccountBindCancel() override { out_.callback("onAccountBindCancel"); }
  void onAccountBindFailureWithResult(const std::string& result) override {
    out_.callback("onAccountBindFailureWithResult", result);
  }
  void onAccountLogoutSuccess() override { out_.callback("onAccountLogoutSuccess"); }
  void onAccountLogoutCancel() override { out_.callback("onAccountLogoutCancel"); }
  void onAccountLogoutFailureWithResult(const std::string& result) override {
    out_.callback("onAccountLogoutFailureWithResult", result);
  }
  void onAccountDeleteSuccess() override { out_.callback("onAccountDeleteSuccess"); }
  void onAccountDeleteFailureWithResult(const std::string& result) override {
    out_.callback("onAccountDeleteFailureWithResult", result);
  }
  void onSocialShareSuccess() override { out_.callback("onSocialShareSuccess"); }
  void onSocialShareCancel() override { out_.callback("onSocialShareCancel"); }
  void onSocialShareFailureWithResult(const std::string& result) override {
    out_.callback("onSocialShareFailureWithResult", result);
  }
  void onAccountKickedOutWithResult(bool result) override {
    // Passed as text, so JSON output holds the string "true" or "false", not a boolean.
    out_.callback("onAccountKickedOutWithResult", result ? "true" : "false");
  }
  void onPaySuccessWithResult(const std::string& result) override {
    out_.callback("onPaySuccessWithResult", result);
  }
  void onPayFailureWithResult(const std::string& result) override {
    out_.callback("onPayFailureWithResult", result);
  }
  void onPayCancelWithResult(const std::string& result) override {
    out_.callback("onPayCancelWithResult", result);
  }

 private:
  // Must stay declared before out_: members are initialised in declaration order, and out_ binds
  // to the object this one keeps alive.
  const std::shared_ptr<DemoOutput> output_;
  DemoOutput& out_;
  std::atomic<Init> init_{Init::pending};
};

}  // namespace VeskDemo
