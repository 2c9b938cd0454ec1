#include "DemoSession.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

#include "History.h"
#include "VeskAPI/DaduDID.h"
#include "platform/foundation/MainQueue.h"
#include "platform/kits/CarrierLoginKit.h"
#include "platform/kits/FacebookShareKit.h"
#include "platform/kits/KitCallLog.h"
#include "platform/kits/OSDKKit.h"
#include "platform/kits/TrackingPermission.h"
#include "platform/kits/UnionPlatformKit.h"
#include "platform/uikit/SnapshotRenderer.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/ViewFinder.h"
#include "platform/uikit/ViewOutline.h"

namespace VeskDemo {

namespace {

using std::chrono::milliseconds;

// A frame of the game's loop, and how long nothing must happen before work counts as settled.
constexpr milliseconds kFrame{10};
constexpr milliseconds kQuiet{150};
constexpr milliseconds kSettleBound{3000};

using VeskPlatform::ProgressHUD;
using VeskPlatform::UIViewController;
using VeskPlatform::ViewFinder;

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

// The controller the player sees on the game's screen: the last one presented over the game's
// screen or over anything it shows; else the SDK's top page; else the game's screen itself.
UIViewController& shownController(UIViewController& game) {
  if (auto* presented = ViewFinder::presentedOnTop(game)) return *presented;
  if (!game.childViewControllers().empty()) {
    if (auto* navigation = dynamic_cast<VeskPlatform::UINavigationController*>(
            game.childViewControllers()[0].get())) {
      if (auto top = navigation->topViewController()) return *top;
    }
  }
  return game;
}

// The texts the view tree shows, in drawing order.
void collectTexts(const VeskPlatform::ViewSnapshot& node, std::vector<std::string>& texts) {
  if (!node.text.empty()) texts.push_back(node.text);
  for (const auto& child : node.children) collectTexts(child, texts);
}

// A secure field's text as it shows: one bullet per character.
std::string bullets(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if ((c & 0xC0) != 0x80) out += "\xE2\x80\xA2";  // U+2022
  }
  return out;
}

// The list and the row index of the row that `view` is or lies in; nothing when it is in no row of
// a list. A player taps a row of a list (a remembered account) as they tap a button.
std::optional<std::pair<VeskPlatform::UITableView*, std::size_t>> rowOf(VeskPlatform::UIView& view) {
  for (VeskPlatform::UIView* v = &view; v; v = v->superview()) {
    auto* cell = dynamic_cast<VeskPlatform::UITableViewCell*>(v);
    if (!cell) continue;
    for (VeskPlatform::UIView* up = cell->superview(); up; up = up->superview()) {
      auto* table = dynamic_cast<VeskPlatform::UITableView*>(up);
      if (!table) continue;
      for (std::size_t row = 0; row < table->numberOfRows(); ++row) {
        if (table->cellForRow(row).get() == cell) return std::make_pair(table, row);
      }
      return std::nullopt;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool sameOperation(const ProgressHUD::Operation& a, const ProgressHUD::Operation& b) {
  return a.kind == b.kind && a.text == b.text && a.mask == b.mask && a.seconds == b.seconds;
}

}  // namespace

DemoSession::DemoSession(std::shared_ptr<DemoOutput> output)
    : output_(std::move(output)),
      delegate_(std::make_shared<DemoDelegate>(output_)),
      events_(*output_),
      root_(std::make_shared<GameViewController>()),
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
         output_->returned(call.call, sdk.getUserInfo());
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
  auto dialog = VeskPlatform::FacebookShareKit::shared().lastShownDialog();
  if (!dialog) {
    badLine(call.line, "no share dialog was shown");
    return;
  }
  if (call.text != "post" && call.text != "cancel") {
    badLine(call.line, "a share dialog is answered with \"post\" or \"cancel\"");
    return;
  }
  callbacksBeforeCall_ = output_->callbacks();
  output_->acted(call.text, "share dialog");
  timed("player", "shareDialog", [&] {
    if (call.text == "post") {
      dialog->fireCompleted({{"postId", "demo-post-1"}});
    } else {
      dialog->fireCancelled();
    }
  });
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
  const std::string page = shownController(*root_).typeName();
  const auto shown = ViewFinder::shownRoot(*root_);
  shown->layoutIfNeeded();
  if (call.call == "show") {
    output_->outline(page, VeskPlatform::outline(shown->snapshot()));
    return;
  }
  const auto view = ViewFinder::byName(shown, call.target);
  const std::string quotedName = "\"" + call.target + "\"";
  if (!view) {
    badLine(call.line, "nothing named " + quotedName + " is shown on " + page);
    return;
  }
  callbacksBeforeCall_ = output_->callbacks();
  if (call.call == "tap") {
    auto control = std::dynamic_pointer_cast<VeskPlatform::UIControl>(view);
    if (!control) {
      if (const auto row = rowOf(*view)) {
        output_->acted("tap", call.target);
        timed("player", "tap", [&] { row->first->selectRow(row->second); });
        settle();
        return;
      }
      badLine(call.line, quotedName + " on " + page + " is a " + view->typeName() +
                             ", which takes no taps");
      return;
    }
    output_->acted("tap", call.target);
    bool tapped = false;
    timed("player", "tap", [&] { tapped = control->tap(); });
    if (!tapped) {
      badLine(call.line, quotedName + " on " + page + " takes no taps now (disabled)");
      return;
    }
  } else {
    auto field = std::dynamic_pointer_cast<VeskPlatform::UITextField>(view);
    if (!field) {
      badLine(call.line,
              quotedName + " on " + page + " is a " + view->typeName() + ", not a text field");
      return;
    }
    if (call.call == "typeSmsCode") {
      // The code itself is not printed: it is the player's secret, like a password.
      const auto code = smsInbox_ ? smsInbox_(call.text) : std::nullopt;
      if (!code) {
        badLine(call.line, smsInbox_ ? "no SMS code was sent to " + call.text
                                     : "no SMS inbox to read (the servers are not in-process)");
        return;
      }
      output_->acted("type", call.target, bullets(*code));
      timed("player", "type", [&] { field->type(*code); });
    } else {
      output_->acted("type", call.target, field->secureTextEntry ? bullets(call.text) : call.text);
      timed("player", "type", [&] { field->type(call.text); });
    }
  }
  settle();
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
}

void DemoSession::settle() {
  // A request of the SDK in flight shows its loading overlay: the reply, and the page it leads
  // to, are still to come however long the servers take.
  runFrames(kSettleBound, [](Clock::duration quiet) {
    return quiet >= kQuiet && ProgressHUD::shared().state().content != ProgressHUD::Content::spinner;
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
  auto& carrier = VeskPlatform::CarrierLoginKit::shared();
  if (carrier.loginPressed()) {
    carrier.completeLogin(VeskPlatform::CarrierLoginKit::Result::loginToken(
        "demo-carrier-token-" + std::to_string(++carrierLogins_)));
  }
}

void DemoSession::watchToasts() {
  auto history = ProgressHUD::shared().history();
  for (auto i = seenPart(hudSeen_, history, sameOperation); i < history.size(); ++i) {
    if (history[i].kind == ProgressHUD::Operation::Kind::showInfo) output_->toast(history[i].text);
  }
  hudSeen_ = std::move(history);
}

// The SDK's pages live in a navigation controller it embeds in the game's screen, and prompts are
// presented over them: print the page on top whenever it changes.
void DemoSession::watchPage() {
  const std::string page = shownController(*root_).typeName();
  if (page == shownPage_) return;
  shownPage_ = page;
  const auto shown = ViewFinder::shownRoot(*root_);
  shown->layoutIfNeeded();
  std::vector<std::string> texts;
  collectTexts(shown->snapshot(), texts);
  output_->page(page, texts);
  if (picturesFolder_.empty() || page == root_->typeName()) return;

  char name[32];
  std::snprintf(name, sizeof name, "%02d-", ++picturesWritten_);
  const std::string path = picturesFolder_ + "/" + name + page + ".png";
  std::string error;
  if (VeskPlatform::renderPng(root_->snapshot(), path, 2.0, &error)) {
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
