#include "DemoSession.h"

#include <thread>

#include "VeskAPI/DaduDID.h"
#include "platform/foundation/MainQueue.h"
#include "platform/uikit/UIApplication.h"

namespace VeskDemo {

namespace {

using std::chrono::milliseconds;

// A frame of the game's loop, and how long nothing must happen before work counts as settled.
constexpr milliseconds kFrame{10};
constexpr milliseconds kQuiet{150};
constexpr milliseconds kSettleBound{3000};

class GameViewController final : public VeskPlatform::UIViewController {
 public:
  std::string typeName() const override { return "GameViewController"; }
};

}  // namespace

DemoSession::DemoSession(std::shared_ptr<DemoOutput> output)
    : output_(std::move(output)),
      delegate_(std::make_shared<DemoDelegate>(output_)),
      events_(*output_),
      root_(std::make_shared<GameViewController>()) {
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
  sdk.sdkInitialize(VeskAPI::DaduDIDOptions(), delegate_);
  output_->call("application:didFinishLaunchingWithOptions", std::nullopt);
  sdk.application(VeskPlatform::UIApplication::shared(), std::nullopt);
  const bool arrived = runFrames(bound, [this](Clock::duration quiet) {
    return delegate_->init() != DemoDelegate::Init::pending && quiet >= kQuiet;
  });
  if (!arrived && delegate_->init() == DemoDelegate::Init::pending) {
    output_->info("no initialisation outcome within " + std::to_string(bound.count() / 1000) +
                  " s");
  }
  return delegate_->init() == DemoDelegate::Init::succeeded;
}

void DemoSession::play(const ScriptLine& line) {
  if (line.error) {
    output_->skipped(line.line, *line.error);
    ++badLines_;
    return;
  }
  if (!line.call) return;
  const ScriptCall& call = *line.call;
  if (call.call == "wait") {
    wait(call);
  } else if (call.call == "note") {
    output_->note(call.text);
  } else {
    perform(call);
  }
}

void DemoSession::perform(const ScriptCall& call) {
  auto operation = operations_.find(call.call);
  if (operation == operations_.end()) {
    output_->skipped(call.line, "the demo cannot play \"" + call.call + "\"");
    ++badLines_;
    return;
  }
  callbacksBeforeCall_ = output_->callbacks();
  operation->second(call);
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
  runFrames(kSettleBound, [](Clock::duration quiet) { return quiet >= kQuiet; });
}

std::size_t DemoSession::frame() {
  const std::size_t ran = VeskPlatform::MainQueue::shared().runUntilIdle();
  events_.poll();
  const auto opened = VeskPlatform::UIApplication::shared().openedURLs();
  for (; openedSeen_ < opened.size(); ++openedSeen_) output_->opened(opened[openedSeen_]);
  // The SDK's pages live in a navigation controller it embeds in the game's screen: print the page
  // on top whenever it changes.
  std::string page;
  if (!root_->childViewControllers().empty()) {
    if (auto* navigation = dynamic_cast<VeskPlatform::UINavigationController*>(
            root_->childViewControllers()[0].get())) {
      if (auto top = navigation->topViewController()) page = top->typeName();
    }
  }
  if (page != shownPage_) {
    shownPage_ = page;
    if (!page.empty()) output_->info("page shown: " + page);
  }
  return ran;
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
