/*
 * Plays a carrier's one-tap login from a script. A pre-fetch supplies the masked number,
 * presentAuthPage stores the configuration and two completions, and showPage builds the page on
 * the main queue. A press on the page's login button marks the login as pressed, and completeLogin
 * then delivers the result. State shared between threads sits behind mutex_, which is released
 * before completions, the delegate or the page's presentation run, since these may call the kit
 * again. A generation number lets a queued presentation notice that it was replaced or dismissed.
 */
#include "platform/kits/CarrierLoginKit.h"

#include <chrono>

#include "platform/kits/KitCallLog.h"
#include "platform/uikit/PartnerPrompts.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITextView.h"

namespace VeskPlatform {

namespace {

constexpr UIColor kWhite{1, 1, 1, 1};
constexpr UIColor kKitBlue{0.2, 0.5, 0.9, 1};

// The layout the page uses: the one given for the screen's orientation, else the one given.
std::optional<CarrierAuthPageLayout> layoutFor(const CarrierAuthPageConfiguration& c) {
  // A square screen counts as portrait. On a landscape screen with just a portrait layout given,
  // that portrait layout is used; with neither given the result is empty.
  const CGRect screen = UIScreen::mainBounds();
  const bool landscape = screen.width > screen.height;
  if (c.landscapeLayout && (landscape || !c.portraitLayout)) return c.landscapeLayout;
  return c.portraitLayout;
}

// What the call log keeps of a configuration: the settings that say how the page looks, without
// the builders and views.
nlohmann::json describe(const CarrierAuthPageConfiguration& c) {
  nlohmann::json out = {{"manualDismiss", c.manualDismiss},
                        {"showAsWindow", c.showAsWindow},
                        {"loginButtonTitle", c.loginButtonTitle.value_or("")},
                        {"checkBoxTicked", c.checkBoxTicked}};
  auto agreements = nlohmann::json::array();
  // An absent agreement is skipped, so the array holds zero to two entries, in page order.
  for (const auto& agreement : {c.firstAgreement, c.secondAgreement}) {
    if (agreement)
      agreements.push_back({{"name", agreement->name}, {"address", agreement->address}});
  }
  out["agreements"] = std::move(agreements);
  if (const auto layout = layoutFor(c)) out["window"] = {layout->width, layout->height};
  return out;
}

}  // namespace

// The kit's authorisation page: a window of the configured size over the caller's page with the
// caller's custom area behind the kit's controls (masked number, login button, agreement line
// with its box, navigation bar with the caller's right item, loading indicator).
class CarrierLoginKit::AuthPage final : public UIViewController {
 public:
  // The number is fixed when the page is made: a pre-fetch that finishes later does not change the
  // label.
  AuthPage(CarrierAuthPageConfiguration configuration, std::string number)
      : configuration_(std::move(configuration)), number_(std::move(number)) {}
  std::string typeName() const override { return "CarrierAuthPage"; }

  void viewDidLoad() override {
    const auto& c = configuration_;
    // Without any layout the page still loads, with the default values of the layout structure.
    const auto layout = layoutFor(c).value_or(CarrierAuthPageLayout{});
    window = std::make_shared<UIView>();
    window->accessibilityIdentifier = "carrierWindow";
    window->backgroundColor = kWhite;
    window->cornerRadius = c.windowCornerRadius;
    window->clipsToBounds = true;
    view()->addSubview(window);
    const double width = layout.width, height = layout.height;
    const CGPoint center = layout.center;
    // The layout gives the window's centre, while the constraints need its corner: a 320 by 240
    // window centred at (200, 300) starts at left 40, top 180.
    window->makeConstraints([&](ConstraintMaker& make) {
      make.left().equalToSuperview().offset(center.x - width / 2);
      make.top().equalToSuperview().offset(center.y - height / 2);
      make.size(width, height);
    });

    // Added before the kit's controls, so that these lie on top of whatever the builder puts in.
    customArea = std::make_shared<UIView>();
    customArea->accessibilityIdentifier = "carrierCustomArea";
    window->addSubview(customArea);
    customArea->makeConstraints([](ConstraintMaker& make) { make.edges().equalToSuperview(); });
    // The builder gets an area that is already in the window and constrained, but the kit's own
    // controls do not exist yet.
    if (c.customAreaBuilder) c.customAreaBuilder(customArea);
    // The builder may hold the caller's page, which holds this one while it presents it.
    configuration_.customAreaBuilder = nullptr;

    number = std::make_shared<UILabel>();
    number->accessibilityIdentifier = "carrierNumber";
    number->setText(number_);
    number->textAlignment = NSTextAlignment::center;
    if (c.numberColor) number->textColor = *c.numberColor;
    if (c.numberFont) number->font = *c.numberFont;
    window->addSubview(number);
    // The right value is an offset from the window's right edge, so a margin inside the window is
    // negative: -20 ends the label 20 points before the edge.
    number->makeConstraints([&](ConstraintMaker& make) {
      make.top().equalToSuperview().offset(layout.numberTop);
      make.left().equalToSuperview().offset(layout.numberLeft);
      make.right().equalToSuperview().offset(layout.numberRight);
    });

    loginButton = std::make_shared<UIButton>();
    loginButton->accessibilityIdentifier = "carrierLoginBtn";
    loginButton->setTitle(c.loginButtonTitle.value_or("本机号码一键登录"));
    loginButton->setTitleColor(c.loginButtonTitleColor.value_or(kWhite));
    if (c.loginButtonFont) loginButton->titleFont = *c.loginButtonFont;
    loginButton->backgroundColor = c.loginButtonBackgroundColor.value_or(kKitBlue);
    loginButton->cornerRadius = c.loginButtonCornerRadius;
    window->addSubview(loginButton);
    loginButton->makeConstraints([&](ConstraintMaker& make) {
      make.top().equalToSuperview().offset(layout.loginButtonTop);
      make.left().equalToSuperview().offset(layout.loginButtonLeft);
      make.right().equalToSuperview().offset(layout.loginButtonRight);
      make.height().equalTo(layout.loginButtonHeight);
    });
    // The action holds a plain `this`: the page owns the button, and a shared pointer to the page
    // in here would keep both alive for good.
    loginButton->addAction(UIControlEvent::touchUpInside,
                           [this](UIControl&) { CarrierLoginKit::shared().loginPressed(*this); });

    const CGSize box = c.checkBoxSize.value_or(CGSize{20, 20});
    checkBox = std::make_shared<UIButton>();
    checkBox->accessibilityIdentifier = "carrierCheckBox";
    checkBox->hidden = c.checkBoxHidden;
    checkBox->setSelected(c.checkBoxTicked);
    if (c.checkBoxUntickedImage) checkBox->setImage(c.checkBoxUntickedImage);
    if (c.checkBoxTickedImage) checkBox->setImage(c.checkBoxTickedImage, UIControlState::selected);
    window->addSubview(checkBox);
    // The box ends where the agreement text starts: with agreementLeft 40 and a box 20 wide, it
    // spans 20 to 40. A layout must leave room for it on the left.
    checkBox->makeConstraints([&](ConstraintMaker& make) {
      make.top().equalToSuperview().offset(layout.agreementTop);
      make.left().equalToSuperview().offset(layout.agreementLeft - box.width);
      make.size(box.width, box.height);
    });
    checkBox->addAction(UIControlEvent::touchUpInside,
                        [this](UIControl&) { CarrierLoginKit::shared().checkBoxTapped(*this); });

    agreement = std::make_shared<UITextView>();
    agreement->accessibilityIdentifier = "carrierAgreement";
    agreement->setAttributedText(agreementText());
    agreement->textAlignment = c.agreementAlignment;
    if (c.agreementFont) agreement->font = *c.agreementFont;
    window->addSubview(agreement);
    agreement->makeConstraints([&](ConstraintMaker& make) {
      make.top().equalToSuperview().offset(layout.agreementTop);
      make.left().equalToSuperview().offset(layout.agreementLeft);
      make.size(layout.agreementWidth, layout.agreementHeight);
    });

    navigationBar = std::make_shared<UIView>();
    navigationBar->accessibilityIdentifier = "carrierNavigationBar";
    if (!c.navigationBarTransparent) navigationBar->backgroundColor = kWhite;
    window->addSubview(navigationBar);
    navigationBar->makeConstraints([](ConstraintMaker& make) {
      make.attributes({LayoutAttribute::left, LayoutAttribute::top, LayoutAttribute::right})
          .equalToSuperview();
      make.height().equalTo(44);
    });
    if (c.navigationRightItem) {
      const auto& item = c.navigationRightItem;
      // The item's frame is read before it is added and becomes its constrained size, so the
      // caller must have sized it beforehand.
      const CGSize size = item->frame().size();
      navigationBar->addSubview(item);
      item->makeConstraints([&](ConstraintMaker& make) {
        make.right().equalToSuperview().offset(-8);
        make.centerY().equalToSuperview();
        make.size(size.width, size.height);
      });
    }

    const CGSize spinner = c.loadingSize.value_or(CGSize{80, 80});
    loading = std::make_shared<UIView>();
    loading->accessibilityIdentifier = "carrierLoading";
    loading->backgroundColor = c.loadingBackgroundColor.value_or(UIColor{0, 0, 0, 0.6});
    loading->cornerRadius = c.loadingCornerRadius;
    // Hidden until loginPressed shows it; being added last, it lies over the other controls.
    loading->hidden = true;
    window->addSubview(loading);
    loading->makeConstraints([&](ConstraintMaker& make) {
      make.center().equalToSuperview();
      make.size(spinner.width, spinner.height);
    });
  }

  const CarrierAuthPageConfiguration& configuration() const { return configuration_; }

  // Open to the kit, which reads and changes the controls directly. They are null until
  // viewDidLoad ran, so code that may come earlier must ask isViewLoaded() first.
  std::shared_ptr<UIView> window, customArea, navigationBar, loading;
  std::shared_ptr<UILabel> number;
  std::shared_ptr<UIButton> loginButton, checkBox;
  std::shared_ptr<UITextView> agreement;

 private:
  // "同意《a》《b》并授权获取本机号码": each agreement's name in its colour, linking its address.
  AttributedString agreementText() const {
    const auto& c = configuration_;
    AttributedString text;
    text.string = "同意";
    for (const auto& entry : {c.firstAgreement, c.secondAgreement}) {
      if (!entry) continue;
      // Ranges are counted in bytes, not characters. In UTF-8 the opening two characters take 6
      // bytes, so a first name of 7 bytes has the range (6, 7) and a second name starts at 13.
      const std::size_t at = text.string.size();
      text.string += entry->name;
      text.foregroundColors.push_back(
          {at, entry->name.size(), c.agreementNameColor.value_or(kKitBlue)});
      // Only web addresses open: anything else would reach some other handler.
      const auto& address = entry->address;
      // Both tests ask whether the address starts with the prefix. An address such as "tel:123"
      // leaves its name coloured but without a link.
      if (address.rfind("https://", 0) == 0 || address.rfind("http://", 0) == 0) {
        text.links.push_back({at, entry->name.size(), address});
      }
    }
    // The general colour can be added just now, when the full length is known. It goes to the
    // front of the list, ahead of the name colours whose ranges it overlaps.
    text.string += "并授权获取本机号码";
    text.foregroundColors.insert(
        text.foregroundColors.begin(),
        {0, text.string.size(), c.agreementTextColor.value_or(UIColor{0.5, 0.5, 0.5, 1})});
    return text;
  }

  CarrierAuthPageConfiguration configuration_;
  std::string number_;
};

// Carries kLoginSuccess and no error; the token travels in `data` under "token", which is where
// the login completion finds it.
CarrierLoginKit::Result CarrierLoginKit::Result::loginToken(const std::string& token) {
  return {kLoginSuccess, "一键登录获取token成功",         0, std::nullopt,
          std::nullopt,  nlohmann::json{{"token", token}}};
}

// The code and description appear twice, in the result itself and in its error. The error is what
// showPage tests to tell a failure from a success.
CarrierLoginKit::Result CarrierLoginKit::Result::failure(int code, const std::string& message,
                                                         const std::string& description) {
  return {code, message, code, description, KitError{code, description}, std::nullopt};
}

CarrierLoginKit& CarrierLoginKit::shared() {
  // The initialiser runs once, even when several threads call first. As the kit is never deleted,
  // the plain pointers held by the prompts and by queued blocks stay valid.
  static auto* const kit = [] {
    auto* made = new CarrierLoginKit();  // lives for the process
    // The player's hands answer for the carrier once its page's login button was pressed.
    PartnerPrompts::setCarrierLogin(
        {[made] { return made->loginPressed(); },
         [made](const std::string& token) {
           return made->completeLogin(Result::loginToken(token));
         }});
    return made;
  }();
  return *kit;
}

void CarrierLoginKit::setPreGetPhoneTimeout(double seconds) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts for pre-fetches started from now on; one already waiting keeps the time-out it began
    // with.
    timeout_ = seconds;
  }
  KitCallLog::record(kKitName, "setPreGetPhoneTimeout", {{"seconds", seconds}});
}

void CarrierLoginKit::initWithAppId(const std::string& appId, Completion completion) {
  Result result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    appId_ = appId;
    // Copied now, so a script set before the completion runs does not change this answer.
    result = script_.initResult;
  }
  // The log shows whether an app id was given, not the id itself.
  KitCallLog::record(kKitName, "initWithAppId", {{"appId", appId.empty() ? "" : "<set>"}});
  if (completion) MainQueue::shared().async([completion, result] { completion(result); });
}

void CarrierLoginKit::preGetPhonenumber(Completion completion) {
  KitCallLog::record(kKitName, "preGetPhonenumber");
  Result result;
  // Stays 0 when the script answers at once; otherwise it names this request among the waiting
  // ones.
  std::uint64_t id = 0;
  double timeout = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++preGetPhoneCount_;
    result = script_.preGetPhoneResult;
    if (!script_.answerPreGetPhone) {
      id = ++nextPreGetPhone_;
      timeout = timeout_;
      // The completion is moved into the list, which is then its one owner: completePreGetPhone
      // and the time-out both take it from there under the lock, so it is answered once.
      waitingPreGetPhone_.emplace_back(id, std::move(completion));
    }
  }
  if (id == 0) {
    // The type is checked first because get<std::string>() throws on anything but a string. A
    // result without a usable number leaves the earlier number in place.
    if (result.code == kSuccess && result.data && result.data->contains("number") &&
        (*result.data)["number"].is_string()) {
      std::lock_guard<std::mutex> lock(mutex_);
      maskedNumber_ = (*result.data)["number"].get<std::string>();
    }
    // Queued after the number is stored, so a completion that presents the page at once already
    // gets it.
    if (completion) MainQueue::shared().async([completion, result] { completion(result); });
    return;
  }
  // A pre-fetch that nobody answers fails when its time-out has passed.
  MainQueue::shared().asyncAfter(
      std::chrono::duration_cast<Duration>(std::chrono::duration<double>(timeout)), [this, id] {
        // Stays empty when completePreGetPhone or reset already took the entry; the block then
        // does nothing.
        Completion expired;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          for (auto it = waitingPreGetPhone_.begin(); it != waitingPreGetPhone_.end(); ++it) {
            if (it->first != id) continue;
            expired = std::move(it->second);
            waitingPreGetPhone_.erase(it);
            // The erase invalidated the iterator, so the loop must end here.
            break;
          }
        }
        if (expired) expired(Result::failure(kPreGetPhoneTimedOut, "预取号超时", "timed out"));
      });
}

int CarrierLoginKit::completePreGetPhone(const Result& result) {
  // Answers all waiting pre-fetches with the same result, on the calling thread rather than the
  // main queue. With three waiting it returns 3, and a repeated call returns 0. A number in the
  // result is stored even when nobody waits.
  std::vector<std::pair<std::uint64_t, Completion>> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Emptying the list in one step means a completion that starts a new pre-fetch adds to a fresh
    // list, not to the one being walked.
    waiting.swap(waitingPreGetPhone_);
    if (result.code == kSuccess && result.data && result.data->contains("number") &&
        (*result.data)["number"].is_string()) {
      maskedNumber_ = (*result.data)["number"].get<std::string>();
    }
  }
  // Outside the lock: a completion may call the kit again.
  for (auto& entry : waiting) {
    if (entry.second) entry.second(result);
  }
  return static_cast<int>(waiting.size());
}

void CarrierLoginKit::setDelegate(const std::shared_ptr<Delegate>& delegate) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Held weakly: the caller must keep the delegate alive, and passing null removes it.
    delegate_ = delegate;
  }
  KitCallLog::record(kKitName, "setDelegate", {{"set", delegate != nullptr}});
}

void CarrierLoginKit::presentAuthPage(CarrierAuthPageConfiguration configuration, Completion opened,
                                      Completion login) {
  // Logged before the configuration is moved from below.
  KitCallLog::record(kKitName, "presentAuthPage", describe(configuration));
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++presentCount_;
    // Two calls in a row may get generations 4 and 5. The block for 4 then finds 5 and returns, so
    // one page is shown, with the second call's configuration and completions.
    generation = ++generation_;
    configuration_ = std::move(configuration);
    openCompletion_ = std::move(opened);
    loginCompletion_ = std::move(login);
    loginPressed_ = false;
  }
  MainQueue::shared().async([this, generation] { showPage(generation); });
}

// Main queue: presents the page of request `generation` unless a later call ended it.
void CarrierLoginKit::showPage(std::uint64_t generation) {
  // Nothing is touched before the generation check, because the stored completions may already
  // belong to a later request.
  Result result;
  Completion opened;
  std::optional<CarrierAuthPageConfiguration> configuration;
  std::string number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != generation_) return;
    // The script is read here and not in presentAuthPage, so one set between the two still decides
    // whether the page opens.
    result = script_.openResult;
    opened = std::move(openCompletion_);
    // A copy, so that lastConfiguration() can still return the settings after the page took its
    // own.
    configuration = configuration_;
    number = maskedNumber_;
    // Without a page no login can follow, so loginWaiting() turns false; the failure goes to the
    // opening completion alone.
    if (result.error) loginCompletion_ = nullptr;
  }
  // The configuration refers to the presenting controller weakly; this holds it until the page is
  // presented. A scripted failure comes first: it is reported as it stands even when the presenter
  // is gone.
  const auto presenter = configuration ? configuration->viewController.lock() : nullptr;
  if (!presenter && !result.error) {
    result = Result::failure(1004, "拉起授权页失败", "no view controller to present from");
    std::lock_guard<std::mutex> lock(mutex_);
    loginCompletion_ = nullptr;
  }
  if (!result.error) {
    auto page = std::make_shared<AuthPage>(std::move(*configuration), number);
    {
      // Stored before presenting, so that calls made during the presentation, such as hideLoading
      // or authPage, find the page.
      std::lock_guard<std::mutex> lock(mutex_);
      page_ = page;
    }
    presenter->present(page, page->configuration().presentAnimated);
  }
  // Called for success and failure alike, after the page was handed to its presenter.
  if (opened) opened(result);
}

void CarrierLoginKit::loginPressed(AuthPage& page) {
  KitCallLog::record(kKitName, "player", {{"action", "login"}});
  // A hidden box does not block the login, even when it is not ticked: there is nothing the player
  // could tick.
  if (!page.checkBox->isSelected() && !page.checkBox->hidden) {
    // The kit does not log in without the player's consent: the caller's hint says so.
    if (page.configuration().agreementHintBuilder) {
      page.configuration().agreementHintBuilder(page.window);
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A press after the login was finished or dropped does not show the loading indicator or reach
    // the delegate.
    if (!loginCompletion_) return;
    // From here the prompts see a login to answer; completeLogin clears the flag again.
    loginPressed_ = true;
  }
  // completeLogin does not hide the indicator: that takes hideLoading, or the page going away.
  page.loading->hidden = false;
  fireAction(kActionLogin, kSuccess, "一键登录按钮点击");
}

void CarrierLoginKit::checkBoxTapped(AuthPage& page) {
  // Flipped first, so the log and the delegate get the new state: tapping an unticked box reports
  // code 1.
  page.checkBox->setSelected(!page.checkBox->isSelected());
  KitCallLog::record(kKitName, "player",
                     {{"action", "checkBox"}, {"ticked", page.checkBox->isSelected()}});
  fireAction(kActionCheckBox, page.checkBox->isSelected() ? 1 : 0, "协议勾选框点击");
}

bool CarrierLoginKit::completeLogin(const Result& result) {
  Completion login;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking the completion under the lock lets one caller finish the login; a second one gets
    // false. It is then set to null because a moved-from function has no defined content, and
    // loginWaiting() tests it.
    login = std::move(loginCompletion_);
    loginCompletion_ = nullptr;
    loginPressed_ = false;
  }
  if (!login) return false;
  // The token itself stays out of the log. Recording before the completion runs puts this entry
  // ahead of the calls the completion makes.
  KitCallLog::record(kKitName, "loginFinished",
                     {{"code", result.code}, {"token", result.data ? "<set>" : ""}});
  login(result);
  return true;
}

bool CarrierLoginKit::loginWaiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // True from presentAuthPage on, even before the page is shown, until the login is finished or
  // dropped.
  return static_cast<bool>(loginCompletion_);
}

bool CarrierLoginKit::loginPressed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loginPressed_;
}

bool CarrierLoginKit::fireAction(int type, int code, const std::string& message) {
  std::shared_ptr<Delegate> delegate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The strong pointer keeps the delegate alive through the call. False means none was set or it
    // is gone.
    delegate = delegate_.lock();
  }
  if (!delegate) return false;
  delegate->authPageAction(type, code, message);
  return true;
}

bool CarrierLoginKit::closeByPlayer() {
  std::shared_ptr<AuthPage> page;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Works on a copy of the pointer, because dismissing must happen without the lock.
    page = page_;
  }
  if (!page) return false;
  KitCallLog::record(kKitName, "player", {{"action", "close"}});
  page->dismiss(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Another presentation may have stored its page while this one was being dismissed; that newer
    // page must stay.
    if (page_ == page) page_.reset();
    // The stored configuration lives on for lastConfiguration(), so the builder, and whatever it
    // captured, is let go here.
    if (configuration_) configuration_->customAreaBuilder = nullptr;
  }
  // Comes last, when the page is already forgotten, so a completion that presents again starts
  // clean. When no login waits this does nothing, and the method still returns true.
  completeLogin(Result::failure(kPlayerClosed, "用户取消免密登录", "the player closed the page"));
  return true;
}

void CarrierLoginKit::hideLoading() {
  KitCallLog::record(kKitName, "hideLoading");
  std::shared_ptr<AuthPage> page;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    page = page_;
  }
  if (!page) return;
  MainQueue::shared().async([page] {
    // The indicator does not exist before the view is loaded.
    if (page->isViewLoaded()) page->loading->hidden = true;
  });
}

void CarrierLoginKit::dismissAuthPage(bool animated) {
  KitCallLog::record(kKitName, "dismissAuthPage", {{"animated", animated}});
  std::shared_ptr<AuthPage> page;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking the page out under the lock means a second dismissal finds none and does not dismiss
    // it again.
    page.swap(page_);
    ++generation_;  // a presentation on its way is dropped too
    if (configuration_) configuration_->customAreaBuilder = nullptr;
    // Both completions are dropped without being called: the caller ended the login itself. After
    // present with generation 7 and then dismiss, showPage(7) finds 8 and reports nothing.
    loginCompletion_ = nullptr;
    openCompletion_ = nullptr;
    loginPressed_ = false;
  }
  if (!page) return;
  MainQueue::shared().async([page, animated] {
    // Asked when the block runs, as the page may have been dismissed by then, for example by
    // closeByPlayer.
    if (page->presentingViewController()) page->dismiss(animated);
  });
}

std::shared_ptr<UIViewController> CarrierLoginKit::authPage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Null before showPage stored a page, and again after a dismissal, a close by the player or a
  // reset.
  return page_;
}

std::optional<CarrierAuthPageConfiguration> CarrierLoginKit::lastConfiguration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Outlasts the page, though without its custom area builder once the page was closed. Empty
  // before the first presentation and after a reset.
  return configuration_;
}

bool CarrierLoginKit::loadingShown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The order matters: the indicator is null until the view is loaded.
  return page_ && page_->isViewLoaded() && !page_->loading->hidden;
}

void CarrierLoginKit::setScript(Script script) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces the whole script. Answers already copied from the old one keep their result.
  script_ = std::move(script);
}

std::optional<std::string> CarrierLoginKit::initializedAppId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return appId_;
}

double CarrierLoginKit::preGetPhoneTimeout() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timeout_;
}

int CarrierLoginKit::preGetPhoneCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts requests when they are made, including those still waiting or timed out.
  return preGetPhoneCount_;
}

int CarrierLoginKit::presentCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts requests, not pages shown: one that was replaced or failed to open is included.
  return presentCount_;
}

void CarrierLoginKit::reset() {
  // Declared before the lock guard, so it is destroyed after the guard released the mutex. The
  // page is let go here, not dismissed.
  std::shared_ptr<AuthPage> page;  // let go outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  page.swap(page_);
  script_ = Script{};
  appId_.reset();
  timeout_ = 0;
  preGetPhoneCount_ = 0;
  presentCount_ = 0;
  maskedNumber_.clear();
  // Their completions are not called; the time-out blocks still queued find no entry with their
  // id.
  waitingPreGetPhone_.clear();
  delegate_.reset();
  configuration_.reset();
  openCompletion_ = nullptr;
  loginCompletion_ = nullptr;
  loginPressed_ = false;
  // Advanced rather than set back to 0: a showPage queued before the reset could otherwise match
  // the generation of a later request.
  ++generation_;
}

}  // namespace VeskPlatform
