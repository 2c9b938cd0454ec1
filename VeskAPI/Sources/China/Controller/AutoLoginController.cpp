#include "China/Controller/AutoLoginController.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "China/CHAccountService.h"
#include "China/Controller/ChangeAccountController.h"
#include "China/Controller/LoginNaviController.h"
#include "China/VeskViewController.h"
#include "China/View/Base/PageColors.h"
#include "DaduDIDCallBack.h"
#include "Logs/LogText.h"
#include "NetWorking/API/DecimalInteger.h"
#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "VeskAPI/API_SDKServer.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/DateExtensions.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/LoginFailedEvent.h"
#include "VeskAPI/LoginSuccessfulEvent.h"
#include "VeskAPI/RegistFailedEvent.h"
#include "VeskAPI/RegistSuccessfulEvent.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/UtilSigning.h"
#include "VeskAPI/Version.h"
#include "VeskAPI/VeskCode.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Device.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;
using VeskPlatform::UIFont;

namespace {

const VeskPlatform::UIColor kWhite{1, 1, 1, 1};

// The banner time when the configuration names none, or names something that is not a number.
constexpr double kDefaultDisplaySeconds = 3;
// The longest banner time the clock is asked to wait (a little over 31 years).
constexpr double kLongestDisplaySeconds = 1e9;

// Why a success reply without its session counts as a failed verification.
constexpr const char* kNoSession = "The SDK server's reply carries no session.";

// A decimal number of seconds as the configuration writes it ("3", "2.5", "+4"); nothing for any
// other text or for a value that is not finite.
std::optional<double> decimalSeconds(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars reads a leading "-" but no "+"; one "+" is taken here, before a digit or point.
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin == end || *begin == '-') return std::nullopt;
  }
  double value = 0;
  const auto parsed = std::from_chars(begin, end, value, std::chars_format::general);
  if (parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

void trackStep(const ThinkingStep& step) {
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT, step);
}

}  // namespace

// A page can be released while the process exits (the game quits with the switching page over
// this one): the note goes to the console in one write, never through the logging system, whose
// handlers reach the game's delegate slot and other static objects.
AutoLoginController::~AutoLoginController() { LogText::printDiagnostic("autoLogin deinit"); }

const std::shared_ptr<VeskPlatform::UILabel>& AutoLoginController::lbPhone() {
  if (!lbPhone_) {
    lbPhone_ = std::make_shared<VeskPlatform::UILabel>();
    lbPhone_->accessibilityIdentifier = "lbPhone";
    lbPhone_->font = UIFont::boldSystemFont(16);
    lbPhone_->textColor = kTextColor();
  }
  return lbPhone_;
}

const std::shared_ptr<VeskPlatform::UIButton>& AutoLoginController::btnChange() {
  if (!btnChange_) {
    btnChange_ = std::make_shared<VeskPlatform::UIButton>();
    btnChange_->accessibilityIdentifier = "btnChange";
    btnChange_->setTitle("切换账号");
    btnChange_->setTitleColor(kThemeColor());
    btnChange_->titleFont = UIFont::boldSystemFont(14);
    btnChange_->addTarget(weakSelf<AutoLoginController>(), &AutoLoginController::changeAction,
                          VeskPlatform::UIControlEvent::touchUpInside);
  }
  return btnChange_;
}

const std::shared_ptr<VeskPlatform::UIView>& AutoLoginController::autoLoginView() {
  if (!autoLoginView_) {
    autoLoginView_ = std::make_shared<VeskPlatform::UIView>();
    autoLoginView_->accessibilityIdentifier = "autoLoginView";
    autoLoginView_->backgroundColor = kWhite;
  }
  return autoLoginView_;
}

void AutoLoginController::viewDidLoad() {
  BaseController::viewDidLoad();
  trackStep(CHThinkingSteps::tq_switch_page_open);

  const auto& banner = autoLoginView();
  const auto& label = lbPhone();
  const auto& button = btnChange();
  view()->addSubview(banner);
  banner->addSubview(label);
  banner->addSubview(button);

  const bool landscape = isLandscapeLayout();
  const double top = landscape ? 0 : kStatusBarHeight;
  banner->makeConstraints([&](ConstraintMaker& make) {
    make.centerX().equalToSuperview();
    make.top().equalToSuperview().offset(top);
    make.size(landscape ? 383 : 320, 42);
  });
  button->makeConstraints([&](ConstraintMaker& make) {
    make.centerY().equalTo(label->anchor(LayoutAttribute::centerY));
    make.right().equalToSuperview().offset(-15);
  });
  // The greeting runs from the banner's leading edge up to the button: a long account is cut
  // there, never drawn under "切换账号" (the text is left-aligned, so a short one looks the same).
  label->makeConstraints([&](ConstraintMaker& make) {
    make.centerY().equalToSuperview();
    make.left().equalToSuperview().offset(15);
    make.right().equalTo(button->anchor(LayoutAttribute::left)).offset(-10);
  });
}

void AutoLoginController::viewWillAppear(bool animated) {
  BaseController::viewWillAppear(animated);
  // One banner time per appearance, and none once the session went out: a page that comes back
  // to the top must not verify (or report the login) a second time.
  if (timer_) timer_->invalidate();
  if (!verificationSent_) {
    // The scheduled timer keeps the page until it fires or is stopped.
    const auto self = strongSelf<AutoLoginController>();
    timer_ = VeskPlatform::Timer::scheduled(
        displayTime(), false, [self](VeskPlatform::Timer& timer) { self->bannerTimeUp(timer); });
  }
  lbPhone()->setText("欢迎回来:" + CHAccountService::shared().currentUser()->passportID());
}

double AutoLoginController::displayTime() {
  const auto config = configModel();
  const std::string text = config && config->display_time ? *config->display_time : "3";
  const auto seconds = decimalSeconds(text);
  if (!seconds) {
    warning(VeskLogger::login(), "自动登录展示时间不是数字, 使用默认时间",
            {{"display-time", text}, {"seconds", kDefaultDisplaySeconds}});
    return kDefaultDisplaySeconds;
  }
  return std::min(*seconds, kLongestDisplaySeconds);
}

void AutoLoginController::bannerTimeUp(VeskPlatform::Timer&) { hide(); }

void AutoLoginController::hide() {
  if (timer_) timer_->invalidate();
  if (verificationSent_) return;
  verificationSent_ = true;
  const auto request = buildVerifySessionRequest();
  // The completion keeps the page until the reply is handled.
  const auto self = strongSelf<AutoLoginController>();
  API::verifySession(request, [self](const Result<VerifySessionResponse>& outcome) {
    self->verifyQJSession(outcome);
  });
  // The pages go at once; nothing of the SDK is shown while the reply is on its way.
  closeSDKView();
}

void AutoLoginController::changeAction(VeskPlatform::UIButton&) {
  if (timer_) timer_->invalidate();
  if (auto* navigation = navigationController()) {
    navigation->pushViewController(std::make_shared<ChangeAccountController>(), false);
  }
  trackStep(CHThinkingSteps::tq_switch_do_switch_account);
}

VerifySessionRequest AutoLoginController::buildVerifySessionRequest() const {
  const auto stored = configModel();
  const ConfigModel config = stored ? *stored : ConfigModel();
  const auto& user = CHAccountService::shared().currentUser();

  VerifySessionRequest request;
  request.appChannel = config.sdk_channel_id;
  request.appChannelName = config.sdk_channel_name;
  request.appID = config.sdk_app_id;
  request.appType = config.sdk_channel_id;
  request.authToken = user->token();
  request.buildNumber = config.ZtBuildNumber;
  request.clientInfo = Util::clientInfoJson();
  request.clientPlat = "iOS";
  request.dataDistinctID = ThinkingDataManager::getThinkingDistinctID().value_or("");
  request.deviceID = Util::deviceID();
  request.extData = Util::jsonData({{"version", Version::channelVersion}}).value_or("");
  request.packageName = config.package_name;
  request.phoneBrand = Util::deviceBrand();
  request.phoneModel = Util::deviceModel() + VeskPlatform::Device::current().systemVersion;
  request.releaseVersion = config.sdk_plan_id;
  request.requestTimestamp =
      std::to_string(toMilliseconds(VeskPlatform::Clock::current()->wallNow()));
  request.sdkVersion = Version::channelVersion;
  request.uid = user->uid();
  request.sign = Util::getSignStringWithDict(request);
  return request;
}

void AutoLoginController::verifyQJSession(const Result<VerifySessionResponse>& outcome) {
  if (!outcome.ok()) {
    // A failed exchange (the call has toasted "网络错误") or a reply that does not decode.
    const std::string description = outcome.error ? outcome.error->description : std::string();
    error(VeskLogger::login(), "验证 QJSession 失败 step2", {{"error-description", description}});
    verificationFailed(Util::commonCallbackJson(VeskCode::NetError, description, VeskCode::Null),
                       std::nullopt);
    return;
  }

  const VerifySessionResponse& reply = *outcome.value;
  if (reply.succeeded() && reply.result) {
    CHAccountService::shared().currentUser()->updateVerify(reply);
    DaduDIDCallBack::onLoginSuccess();
    VeskHUD::toast("登录成功", 1);
    postLoginResultEvent(true);
    return;
  }

  warning(VeskLogger::login(), "验证 QJSession 失败 step2",
          {{"code", reply.code}, {"message", reply.reason}});
  if (reply.succeeded()) {
    // "0" without the session: the game would get no user id, so the login cannot be completed.
    // It is reported like a reply that does not decode.
    verificationFailed(
        Util::commonCallbackJson(VeskCode::NetError, std::string(kNoSession), VeskCode::Null),
        std::nullopt);
    return;
  }
  // A code that is no decimal integer is reported with the code of a failed call.
  const auto code = decimalInteger(reply.code).value_or(VeskCode::NetError);
  verificationFailed(Util::commonCallbackJson(code, reply.reason, VeskCode::Null), reply.reason);
}

void AutoLoginController::verificationFailed(const std::string& result,
                                             const std::optional<std::string>& toastText) {
  DaduDIDCallBack::onLoginFailure(result);
  closeSDKView();  // nothing left to close when hide() did it
  if (toastText) VeskHUD::toast(*toastText);
  VeskViewController::present(std::make_shared<LoginNaviController>());
  // The handlers see the record before it is signed out.
  postLoginResultEvent(false);
  CHAccountService::shared().currentUser()->clear();
}

void AutoLoginController::postLoginResultEvent(bool isSuccess) {
  const auto& user = CHAccountService::shared().currentUser();
  const std::string accountType = user->accountType();
  auto& dispatcher = EventDispatcher::shared();
  if (isSuccess && user->isRegist()) {
    dispatcher.dispatch(std::make_shared<RegistSuccessfulEvent>(accountType));
  } else if (isSuccess) {
    dispatcher.dispatch(std::make_shared<LoginSuccessfulEvent>(accountType));
  } else if (user->isRegist()) {
    dispatcher.dispatch(std::make_shared<RegistFailedEvent>(accountType));
  } else {
    dispatcher.dispatch(std::make_shared<LoginFailedEvent>(accountType));
  }
}

}  // namespace VeskAPI
