#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DemoDelegate.h"
#include "DemoOutput.h"
#include "DemoScript.h"
#include "TrackedEvents.h"
#include "VeskPlatform/uikit/PlayerHands.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "platform/uikit/UIViewController.h"

namespace VeskDemo {

// The game itself: starts the SDK, plays script lines against the facade and drives the main
// queue like a frame loop, printing what comes back. Everything here runs on the main thread.
class DemoSession {
 public:
  explicit DemoSession(std::shared_ptr<DemoOutput> output);

  // Initialises the SDK, forwards the application launch and runs the main queue until the
  // initialisation outcome has arrived, at most `bound`. True when the SDK reported success.
  bool initialise(std::chrono::milliseconds bound);
  // Plays one script line: a bad line is reported and skipped.
  void play(const ScriptLine& line);
  // Runs the main queue until nothing has happened for a moment and no request of the SDK is in
  // flight (at most a few seconds).
  void settle();
  // From now on, writes a PNG picture of the screen into `folder` (which must exist) whenever the
  // page shown changes: "01-<page>.png", "02-<page>.png", ...
  void writePicturesTo(std::string folder) { picturesFolder_ = std::move(folder); }
  // Where the player reads the SMS codes the servers sent (the in-process servers' record of the
  // last code per phone number); without one, "typeSmsCode" lines are bad lines.
  using SmsInbox = std::function<std::optional<std::string>(const std::string& phone)>;
  void readSmsCodesFrom(SmsInbox inbox) { smsInbox_ = std::move(inbox); }

  int badLines() const { return badLines_; }
  // What the last "getUserInfo" line returned; nothing before one.
  const std::optional<std::string>& lastUserInfo() const { return lastUserInfo_; }
  // The waits that ended at their time limit before any callback answered the calls before them.
  int unansweredWaits() const { return unansweredWaits_; }
  // Told how long each SDK call the game made took on the main thread ("call" for a facade
  // operation, "player" for a tap, a typed text or a dialog answer on an SDK page), for a host
  // that measures its frames (the benchmark of the default sessions); none by default.
  using CallTimer =
      std::function<void(const char* kind, const std::string& name, std::chrono::nanoseconds)>;
  static inline CallTimer callTimer;
  // Runs `sdkCall` as a game call named `name`, told to callTimer.
  void timed(const char* kind, const std::string& name, const std::function<void()>& sdkCall);
  // Turns the servers' captcha on logins on or off, for the "captcha" directive; unset when the
  // servers are not the in-process emulator.
  std::function<void(bool required)> captchaSwitch;

 private:
  using Clock = std::chrono::steady_clock;

  void perform(const ScriptCall& call);
  void wait(const ScriptCall& call);
  // The player's "tap", "type", "typeSmsCode" and "show" on the page shown.
  void act(const ScriptCall& call);
  // The "shareDialog" directive: the player posts or cancels the share dialog shown last.
  void answerShareDialog(const ScriptCall& call);
  // The "captcha" directive: "on" or "off".
  void switchCaptcha(const ScriptCall& call);
  void badLine(int line, const std::string& reason);
  // Prints the page shown when it changed since the last frame (and draws it when asked to).
  void watchPage();
  void watchToasts();
  // Prints the calls the partner kits received since the last frame.
  void watchPartners();
  void answerPartners();
  // One frame: the main queue's ready work, then the new events and opened addresses. Returns the
  // number of tasks run.
  std::size_t frame();
  // Runs frames until done(time since anything last happened) holds, at most `bound`; true when
  // done held.
  bool runFrames(Clock::duration bound, const std::function<bool(Clock::duration)>& done);

  std::shared_ptr<DemoOutput> output_;
  std::shared_ptr<DemoDelegate> delegate_;
  TrackedEvents events_;
  std::shared_ptr<VeskPlatform::UIViewController> root_;  // the game's own screen
  VeskPlatform::PlayerHands hands_;                       // the player's, on root_
  std::string shownPage_;       // the page last seen on top of the game's screen
  std::string picturesFolder_;  // empty: no pictures
  SmsInbox smsInbox_;
  int picturesWritten_ = 0;
  std::optional<std::string> lastUserInfo_;
  // The overlay's history and the kits' call records last seen.
  std::vector<VeskPlatform::ProgressHUDTesting::Operation> hudSeen_;
  std::vector<nlohmann::json> kitCallsSeen_;
  std::map<std::string, std::function<void(const ScriptCall&)>> operations_;
  std::size_t openedSeen_ = 0;
  std::uint64_t callbacksBeforeCall_ = 0;
  int badLines_ = 0;
  int unansweredWaits_ = 0;
  int carrierLogins_ = 0;  // the carrier's tokens handed out so far
};

}  // namespace VeskDemo
