#include "DemoSession.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

#include "History.h"
#include "VeskAPI/DaduDID.h"
#include "platform/foundation/MainQueue.h"
#include "platform/kits/KitCallLog.h"
#include "platform/kits/OSDKKit.h"
#include "platform/kits/TrackingPermission.h"
#include "platform/kits/UnionPlatformKit.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"

namespace VeskDemo {

namespace {

using std::chrono::milliseconds;

// A frame of the game's loop, and how long nothing must happen before work counts as settled.
constexpr milliseconds kFrame{10};
constexpr milliseconds kQuiet{150};
constexpr milliseconds kSettleBound{3000};

using VeskPlatform::ProgressHUD;
using VeskPlatform::ProgressHUDTesting;
using VeskPlatform::UIViewController;

class GameViewController final : public UIViewController {
 public:
  std::string typeName() const override { return "GameViewController"; }
  // The game's own scene colour, a dark slate, so that the SDK's white cards and banner stand out
  // on it as they do over a game.
  void viewDidLoad() override {
    UIViewController::viewDidLoad();
    view()->backgroundColor = VeskPlatform::UIColor{0x2c / 255.0, 0x3e / 255.0, 0x50 / 255.0, 1};
  }
};

// A secure field's text as it shows: one bullet per character.
std::string bullets(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if ((c & 0xC0) != 0x80) out += "\xE2\x80\xA2";  // U+2022
  }
  return out;
}

bool sameOperation(const ProgressHUDTesting::Operation& a, const ProgressHUDTesting::Operation& b) {
  return a.kind == b.kind && a.text == b.text && a.mask == b.mask && a.seconds == b.seconds;
}

}  // namespace

DemoSession::DemoSession(std::shared_ptr<DemoOutput> output)
    : output_(std::move(output)),
      delegate_(std::make_shared<DemoDelegate>(output_)),
      events_(*output_),
      root_(std::make_shared<GameViewController>()),
      hands_(root_),
      shownPage_(root_->typeName()) {
  // The game's window, made key as a game does at launch: the share dialog shows over it.
  std::make_shared<VeskPlatform::UIWindow>(root_)->makeKeyAndVisible();
  auto& sdk = VeskAPI::DaduDID::shared();
  auto withText = [this](void (VeskAPI::DaduDID::*operation)(const std::string&)) {
    return [this, operation](const ScriptCall& call) {
      output_->call(call.call, call.text);
      (VeskAPI::DaduDID::shared().*operation)(call.text);
    };
  };
  operations_ = {
      {"accountLogin",
       [this, &sdk](const ScriptCall& call) {
         output_->call(call.call, call.text);
         sdk.accountLogin(call.text, root_);
       }},
      {"getUserInfo",
       [this, &sdk](const ScriptCall& call) {
         output_->call(call.call, std::nullopt);
         lastUserInfo_ = sdk.getUserInfo();
         output_->returned(call.call, lastUserInfo_);
       }},
      {"accountLogout",
       [this, &sdk](const ScriptCall& call) {
         output_->call(call.call, std::nullopt);
         sdk.accountLogout();
       }},
      {"pay", withText(&VeskAPI::DaduDID::pay)},
      {"accountBind", withText(&VeskAPI::DaduDID::accountBind)},
      {"accountDelete", withText(&VeskAPI::DaduDID::accountDelete)},
      {"socialShare", withText(&VeskAPI::DaduDID::socialShare)},
      {"socialShareWithOptions",
       [this, &sdk](const ScriptCall& call) {
         std::optional<VeskPlatform::URL> url;
         if (call.shareUrl && !(url = VeskPlatform::URL::make(*call.shareUrl))) {
           output_->skipped(call.line, "\"url\" is not an address");
           ++badLines_;
           return;
         }
         nlohmann::ordered_json shown = {{"platform", call.sharePlatform}};
         if (call.shareText) shown["text"] = *call.shareText;
         if (call.shareUrl) shown["url"] = *call.shareUrl;
         output_->call(call.call, shown.dump());
         sdk.socialShare(VeskAPI::DaduDIDShareOptions(call.sharePlatform, call.shareText, url),
                         root_);
       }},
      {"openBrowser", withText(&VeskAPI::DaduDID::openBrowser)},
      {"onEnterGame", withText(&VeskAPI::DaduDID::onEnterGame)},
      {"onCreateRole", withText(&VeskAPI::DaduDID::onCreateRole)},
      {"statisticsGameShippedFinish", withText(&VeskAPI::DaduDID::statisticsGameShippedFinish)},
      {"statisticsPaidReportWithVolume",
       withText(&VeskAPI::DaduDID::statisticsPaidReportWithVolume)},
      {"updateUserInfo",
       [this, &sdk](const ScriptCall& call) {
         output_->call(call.call, std::nullopt);
         sdk.updateUserInfo(root_);
       }},
      {"openURL",
       [this, &sdk](const ScriptCall& call) {
         auto url = VeskPlatform::URL::make(call.text);
         if (!url) {
           output_->skipped(call.line, "\"arg\" is not an address");
           ++badLines_;
           return;
         }
         output_->call(call.call, call.text);
         sdk.application(VeskPlatform::UIApplication::shared(), *url, nlohmann::json::object());
       }},
  };
}

bool DemoSession::initialise(std::chrono::milliseconds bound) {
  auto& sdk = VeskAPI::DaduDID::shared();
  // As a game's launch does it: initialise first, which sets up the SDK's logging, then forward
  // the launch; the modules it reaches log through handlers that write the log file.
  output_->call("sdkInitialize", std::nullopt);
  timed("call", "sdkInitialize", [&] { sdk.sdkInitialize(VeskAPI::DaduDIDOptions(), delegate_); });
  output_->call("application:didFinishLaunchingWithOptions", std::nullopt);
  timed("call", "application:didFinishLaunchingWithOptions",
        [&] { sdk.application(VeskPlatform::UIApplication::shared(), std::nullopt); });
  const bool arrived = runFrames(bound, [this](Clock::duration quiet) {
    return delegate_->init() != DemoDelegate::Init::pending && quiet >= kQuiet;
  });
  if (!arrived && delegate_->init() == DemoDelegate::Init::pending) {
    output_->info("no initialisation outcome within " + std::to_string(bound.count() / 1000) +
                  " s");
  }
  return delegate_->init() == DemoDelegate::Init::succeeded;
}

// The player's answer in the share dialog shown last: "post" or "cancel".
void DemoSession::answerShareDialog(const ScriptCall& call) {
  if (call.text != "post" && call.text != "cancel") {
    badLine(call.line, "a share dialog is answered with \"post\" or \"cancel\"");
    return;
  }
  if (!hands_.shareDialogShown()) {
    badLine(call.line, "no share dialog was shown");
    return;
  }
  callbacksBeforeCall_ = output_->callbacks();
  output_->acted(call.text, "share dialog");
  timed("player", "shareDialog", [&] { hands_.answerShareDialog(call.text == "post"); });
  settle();
}

void DemoSession::switchCaptcha(const ScriptCall& call) {
  if (call.text != "on" && call.text != "off") {
    badLine(call.line, "\"captcha\" takes \"on\" or \"off\"");
    return;
  }
  if (!captchaSwitch) {
    badLine(call.line, "only the in-process servers can be told to ask for a captcha");
    return;
  }
  captchaSwitch(call.text == "on");
  output_->note(std::string("the servers ") + (call.text == "on" ? "ask" : "no longer ask") +
                " for a captcha before a login");
}

void DemoSession::badLine(int line, const std::string& reason) {
  output_->skipped(line, reason);
  ++badLines_;
}

void DemoSession::play(const ScriptLine& line) {
  if (line.error) {
    badLine(line.line, *line.error);
    return;
  }
  if (!line.call) return;
  const ScriptCall& call = *line.call;
  if (call.call == "wait") {
    wait(call);
  } else if (call.call == "note") {
    output_->note(call.text);
  } else if (call.call == "shareDialog") {
    answerShareDialog(call);
  } else if (call.call == "captcha") {
    switchCaptcha(call);
  } else if (call.call == "tap" || call.call == "type" || call.call == "typeSmsCode" ||
             call.call == "show") {
    act(call);
  } else {
    perform(call);
  }
}

void DemoSession::perform(const ScriptCall& call) {
  auto operation = operations_.find(call.call);
  if (operation == operations_.end()) {
    badLine(call.line, "the demo cannot play \"" + call.call + "\"");
    return;
  }
  callbacksBeforeCall_ = output_->callbacks();
  timed("call", call.call, [&] { operation->second(call); });
  settle();
}

void DemoSession::timed(const char* kind, const std::string& name,
                        const std::function<void()>& sdkCall) {
  if (!callTimer) {
    sdkCall();
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  sdkCall();
  callTimer(kind, name, std::chrono::steady_clock::now() - start);
}

// The player's hands: what they act on must be on the page shown, else the line is a bad one.
void DemoSession::act(const ScriptCall& call) {
  using Outcome = VeskPlatform::PlayerHands::Outcome;
  const std::string page = hands_.shownPage();
  if (call.call == "show") {
    output_->outline(page, hands_.outline());
    return;
  }
  const std::string quotedName = "\"" + call.target + "\"";
  if (!hands_.sees(call.target)) {
    badLine(call.line, "nothing named " + quotedName + " is shown on " + page);
    return;
  }
  callbacksBeforeCall_ = output_->callbacks();
  Outcome outcome = Outcome::done;
  if (call.call == "tap") {
    output_->acted("tap", call.target);
    timed("player", "tap", [&] { outcome = hands_.tap(call.target); });
  } else if (call.call == "typeSmsCode") {
    // The code itself is not printed: it is the player's secret, like a password.
    const auto code = smsInbox_ ? smsInbox_(call.text) : std::nullopt;
    if (!code) {
      badLine(call.line, smsInbox_ ? "no SMS code was sent to " + call.text
                                   : "no SMS inbox to read (the servers are not in-process)");
      return;
    }
    timed("player", "type", [&] { outcome = hands_.type(call.target, *code); });
    if (outcome == Outcome::done) output_->acted("type", call.target, bullets(*code));
  } else {
    const bool secure = hands_.isSecureField(call.target);
    timed("player", "type", [&] { outcome = hands_.type(call.target, call.text); });
    if (outcome == Outcome::done) {
      output_->acted("type", call.target, secure ? bullets(call.text) : call.text);
    }
  }
  switch (outcome) {
    case Outcome::done:
      settle();
      return;
    case Outcome::notAControl:
      badLine(call.line, quotedName + " on " + page + " is a " + hands_.kindOf(call.target) +
                             ", which takes no taps");
      return;
    case Outcome::disabled:
      badLine(call.line, quotedName + " on " + page + " takes no taps now (disabled)");
      return;
    case Outcome::notATextField:
      badLine(call.line, quotedName + " on " + page + " is a " + hands_.kindOf(call.target) +
                             ", not a text field");
      return;
    case Outcome::notShown:
      badLine(call.line, "nothing named " + quotedName + " is shown on " + page);
      return;
  }
}

// Waits for the outcome of the calls before: a callback since the last call, then a quiet moment.
void DemoSession::wait(const ScriptCall& call) {
  const auto start = Clock::now();
  const bool settled = runFrames(
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(call.seconds)),
      [this](Clock::duration quiet) {
        return output_->callbacks() > callbacksBeforeCall_ && quiet >= kQuiet;
      });
  output_->waited(std::chrono::duration<double>(Clock::now() - start).count(), settled);
  // The time limit passed and nothing answered the calls before: the servers never replied, a page
  // or dialog waits for the player, or the call failed silently. The run has failed.
  if (!settled && output_->callbacks() <= callbacksBeforeCall_) {
    ++unansweredWaits_;
    output_->info("line " + std::to_string(call.line) +
                  ": the wait ended at its time limit with the calls before it unanswered");
  }
}

void DemoSession::settle() {
  // A request of the SDK in flight shows its loading overlay: the reply, and the page it leads
  // to, are still to come however long the servers take.
  runFrames(kSettleBound, [](Clock::duration quiet) {
    return quiet >= kQuiet &&
           ProgressHUD::shared().state().content != ProgressHUD::Content::spinner;
  });
}

std::size_t DemoSession::frame() {
  const std::size_t ran = VeskPlatform::MainQueue::shared().runUntilIdle();
  events_.poll();
  answerPartners();
  const auto opened = VeskPlatform::UIApplication::shared().openedURLs();
  for (; openedSeen_ < opened.size(); ++openedSeen_) output_->opened(opened[openedSeen_]);
  watchToasts();
  watchPartners();
  watchPage();
  return ran;
}

// The partner kits record their calls on whatever thread the modules call them from; each frame
// prints the records added since the last one.
void DemoSession::watchPartners() {
  auto calls = VeskPlatform::KitCallLog::calls();
  for (auto i = seenPart(kitCallsSeen_, calls, sameRecord); i < calls.size(); ++i) {
    output_->partner(calls[i]);
  }
  kitCallsSeen_ = std::move(calls);
}

// The partners' side of the kits, as their services would answer over the network: the player
// allows tracking when asked, the union platform and the OSDK start, the union platform then
// reports the player's attribution status (2: attributed, so its reports go out), and the carrier
// answers a one-click login with a token.
void DemoSession::answerPartners() {
  using VeskPlatform::TrackingPermission;
  if (TrackingPermission::pendingRequests() > 0) {
    TrackingPermission::answer(TrackingPermission::Status::authorized);
  }
  auto& unionPlatform = VeskPlatform::UnionPlatformKit::shared();
  if (unionPlatform.pendingStarts() > 0 && unionPlatform.completeStart() > 0) {
    VeskPlatform::UnionPlatformKit::postUserAggregationStatus(2);
  }
  auto& osdk = VeskPlatform::OSDKKit::shared();
  if (osdk.pendingStarts() > 0) osdk.completeStart();
  // The carrier: a login the player started on its authorisation page (box ticked, login
  // pressed) gets a one-time token for the device's number.
  if (hands_.carrierLoginPressed()) {
    hands_.answerCarrierLogin("demo-carrier-token-" + std::to_string(++carrierLogins_));
  }
}

void DemoSession::watchToasts() {
  auto history = ProgressHUDTesting::history();
  for (auto i = seenPart(hudSeen_, history, sameOperation); i < history.size(); ++i) {
    if (history[i].kind == ProgressHUDTesting::Operation::Kind::showInfo)
      output_->toast(history[i].text);
  }
  hudSeen_ = std::move(history);
}

// The SDK's pages live in a navigation controller it embeds in the game's screen, and prompts are
// presented over them: print the page on top whenever it changes.
void DemoSession::watchPage() {
  const std::string page = hands_.shownPage();
  if (page == shownPage_) return;
  shownPage_ = page;
  output_->page(page, hands_.shownTexts());
  if (picturesFolder_.empty() || page == root_->typeName()) return;

  char name[32];
  std::snprintf(name, sizeof name, "%02d-", ++picturesWritten_);
  const std::string path = picturesFolder_ + "/" + name + page + ".png";
  std::string error;
  if (hands_.drawScreen(path, 2.0, &error)) {
    output_->picture(page, path);
  } else {
    output_->info("no picture of " + page + ": " + error);
  }
}

bool DemoSession::runFrames(Clock::duration bound,
                            const std::function<bool(Clock::duration)>& done) {
  const auto start = Clock::now();
  auto lastActivity = start;
  auto seen = output_->happenings();
  for (;;) {
    const bool ran = frame() > 0;
    const auto now = Clock::now();
    if (ran || output_->happenings() != seen) {
      seen = output_->happenings();
      lastActivity = now;
    }
    if (done(now - lastActivity)) return true;
    if (now - start >= bound) return false;
    std::this_thread::sleep_for(kFrame);
  }
}

}  // namespace VeskDemo
