/*
 * Runs the one-click login: the carrier kit shows its page and yields a token, Passport turns the
 * token into a reply, and the reply's code picks the next page. Kit answers are moved to the main
 * queue before they touch the page, and the callbacks hold the page strongly so that it outlives
 * the wait. If the kit's page cannot open, the ordinary login container replaces the SDK view;
 * later failures close the kit's page and push a page that offers another way in. The current user
 * is marked as a one-click login as soon as Passport replies, and some branches depend on that
 * mark.
 */
#include "China/Controller/OneClickLoginController.h"

#include <nlohmann/json.hpp>

#include "China/CHAccountService.h"
#include "China/Controller/AutoLoginController.h"
#include "China/Controller/LoginNaviController.h"
#include "China/Controller/OneClickPwdLoginController.h"
#include "China/Controller/RealNameController.h"
#include "China/VeskViewController.h"
#include "DaduDIDCallBack.h"
#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "VeskAPI/DateExtensions.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/VeskCode.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"

namespace VeskAPI {

using VeskPlatform::CarrierLoginKit;

namespace {

// Made on first use and never destroyed, so a callback that arrives while the process is ending
// can still log.
const VeskPlatform::Logger& loginLogger() {
  static const VeskPlatform::Logger* const logger = new VeskPlatform::Logger(VeskLogger::login());
  return *logger;
}

void track(const ThinkingStep& step, std::optional<nlohmann::json> code = std::nullopt,
           std::optional<std::string> msg = std::nullopt,
           std::shared_ptr<ThinkingDataModel> data = nullptr) {
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT, step, std::move(code),
                                   std::move(msg), std::move(data));
}

// The text under `key` of a kit result's data, or "" when there is none.
std::string dataText(const CarrierLoginKit::Result& result, const char* key) {
  // A missing key and a value that is not a string both give "": for `{"token": 5}` the token is
  // "".
  if (!result.data || !result.data->is_object()) return "";
  const auto it = result.data->find(key);
  return it != result.data->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Runs on the main queue with the kit's pre-fetch answer.
void preGetPhoneFinished(const CarrierLoginKit::Result& result) {
  if (result.code == CarrierLoginKit::kSuccess) {
    // The carrier hands out the number already masked.
    info(loginLogger(), "预取号成功", {{"phone-number", dataText(result, "number")}});
    return;
  }
  warning(loginLogger(), "预取号失败");
  // Only a failure is tracked; a fetched number is just logged.
  track(CHThinkingSteps::tq_open_one_click_login_error, nlohmann::json(result.code),
        OneClickLoginController::failedInfo(result));
}

// A kit completion as one work item on the main queue.
CarrierLoginKit::Completion onMainQueue(std::function<void(const CarrierLoginKit::Result&)> run) {
  // The result is copied into the queued work, since the kit's reference need not last until the
  // main queue gets to it.
  return [run = std::move(run)](const CarrierLoginKit::Result& result) {
    VeskPlatform::MainQueue::shared().async([run, result] { run(result); });
  };
}

}  // namespace

void OneClickLoginController::preGetPhone() {
  CarrierLoginKit::shared().preGetPhonenumber(onMainQueue(preGetPhoneFinished));
}

// Also writes the log entry, so callers get both from one call. Absent texts become "", which
// keeps all five keys in the JSON; if the JSON cannot be made, the result is "".
std::string OneClickLoginController::failedInfo(const CarrierLoginKit::Result& result) {
  const nlohmann::json dict = {
      {"code", result.code},
      {"message", result.message.value_or("")},
      {"innerCode", result.innerCode},
      {"innerDesc", result.innerDesc.value_or("")},
      {"errorDesc", result.error ? result.error->localizedDescription : std::string()},
  };
  warning(loginLogger(), "carrier kit result", dict);
  return Util::jsonData(dict).value_or("");
}

void OneClickLoginController::viewDidLoad() {
  BaseController::viewDidLoad();
  CarrierLoginKit::shared().setDelegate(strongSelf<OneClickLoginController>());
}

// Runs at every appearance, so coming back to this page from one pushed above it asks the kit for
// its page again.
void OneClickLoginController::viewWillAppear(bool animated) {
  BaseController::viewWillAppear(animated);
  // Both completions keep the page until they have run.
  const auto self = strongSelf<OneClickLoginController>();
  CarrierLoginKit::shared().presentAuthPage(
      authConfigure(),
      onMainQueue([self](const CarrierLoginKit::Result& result) { self->authPageOpened(result); }),
      onMainQueue(
          [self](const CarrierLoginKit::Result& result) { self->kitLoginFinished(result); }));
}

void OneClickLoginController::authPageOpened(const CarrierLoginKit::Result& result) {
  if (result.error) {
    // Without the kit's page this page shows nothing: the login container takes the SDK view over.
    closeSDKView();
    VeskViewController::present(std::make_shared<LoginNaviController>());
    const std::string detail = failedInfo(result);
    warning(loginLogger(), "拉起授权页失败");
    track(CHThinkingSteps::tq_open_one_click_login_fail, nlohmann::json(result.code), detail);
    return;
  }
  info(loginLogger(), "拉起授权页成功");
  track(CHThinkingSteps::tq_open_one_click_login_success, nlohmann::json(result.code));
}

void OneClickLoginController::kitLoginFinished(const CarrierLoginKit::Result& result) {
  auto& kit = CarrierLoginKit::shared();
  // Comes first because every outcome below needs the loading sign gone.
  kit.hideLoading();
  if (!result.error) {
    info(loginLogger(), "一键登录成功");
    // The kit's page stays open while Passport answers.
    oneLoginRequest(dataText(result, "token"));
    return;
  }
  warning(loginLogger(), "一键登录失败",
          {{"error-description", result.error->localizedDescription}});
  // A cancel by the player is not an error: no toast, no failure step and no `dismissAuthPage`.
  if (result.code == CarrierLoginKit::kPlayerClosed) {
    // The player closed the kit's page, which took itself away.
    info(loginLogger(), "关闭授权页");
    cancelLogin();
    return;
  }
  if (result.message) VeskHUD::toast(*result.message);
  track(CHThinkingSteps::tq_login_do_login_error, nlohmann::json(result.code), failedInfo(result));
  kit.dismissAuthPage(false);
  push(std::make_shared<LoginNaviController>());
}

// The token goes out with the app's bundle identifier and the wall clock time in milliseconds. The
// capture keeps the page alive until the reply.
void OneClickLoginController::oneLoginRequest(const std::string& token) {
  const OneClickLoginRequest request(token,
                                     VeskPlatform::Bundle::main()->bundleIdentifier().value_or(""),
                                     toMilliseconds(VeskPlatform::Clock::current()->wallNow()));
  const auto self = strongSelf<OneClickLoginController>();
  API::Passport::oneClickLogin(request, [self](const Result<PassportResponse>& outcome) {
    self->oneLoginResponse(outcome);
  });
}

void OneClickLoginController::oneLoginResponse(const Result<PassportResponse>& outcome) {
  // No usable reply came from Passport, which differs from a reply with a refusing code. The user
  // record is left untouched, and the game is told through `onLoginFailure`.
  if (!outcome.ok()) {
    CarrierLoginKit::shared().dismissAuthPage(false);
    error(loginLogger(), "一键登录失败 step2",
          {{"error-description", outcome.error ? outcome.error->description : std::string()}});
    const std::string failure = Util::commonCallbackJson(
        VeskCode::NetError, std::string("网络错误"), VeskCode::Null, std::nullopt);
    track(CHThinkingSteps::tq_one_click_login_do_login_error, nlohmann::json(VeskCode::Null),
          failure);
    DaduDIDCallBack::onLoginFailure(failure);
    push(std::make_shared<LoginNaviController>());
    return;
  }
  const PassportResponse& reply = *outcome.value;
  // Every reply makes the record a one-click login of the reply's number; not saved here.
  const auto& user = CHAccountService::shared().currentUser();
  // Set before the code is looked at, because the pages that follow a refusal need it too:
  // `signOutAfterPasswordReset` compares this number when the player has no passport id yet.
  user->setOneClickLoginPhoneNum(reply.passportId.value_or(""));
  user->setIsOneClickLogin(true);
  info(loginLogger(), "oneClickLogin 接口返回", {{"code", reply.code}});
  if (reply.code == 1) {
    info(loginLogger(), "一键登录成功");
    oneLoginSuccess(reply);
    return;
  }
  CarrierLoginKit::shared().dismissAuthPage(false);
  warning(loginLogger(), "一键登录失败 step1", {{"code", reply.code}, {"message", reply.msg}});
  oneLoginFailure(reply);
}

// The account is recorded before the automatic login page is pushed, and the kit's page is closed
// only then.
void OneClickLoginController::oneLoginSuccess(const PassportResponse& reply) {
  CHAccountService::shared().loginSuccess(reply, 1);
  track(CHThinkingSteps::tq_login_do_login_success, std::nullopt, std::nullopt,
        std::make_shared<ThinkingDataModel>(false));
  CarrierLoginKit::shared().dismissAuthPage(false);
  push(std::make_shared<AutoLoginController>());
  track(CHThinkingSteps::tq_one_click_login_do_login_success);
}

void OneClickLoginController::oneLoginFailure(const PassportResponse& reply) {
  // The one-click mark stays set here and for 214; only the last branch takes it back.
  if (reply.code == 215) {
    // The number's account logs in with its password.
    push(std::make_shared<OneClickPwdLoginController>());
    track(CHThinkingSteps::tq_one_click_login_do_login_fail, nlohmann::json(reply.code), reply.msg);
    return;
  }
  if (reply.code == 214) {
    // A number without an account: it registers with the player's real name.
    VeskHUD::toast(reply.msg);
    auto realName = std::make_shared<RealNameController>();
    // The page's fields are filled before the push, so they are in place when it appears. The
    // reply's `passportId` serves as the number to register.
    realName->isAccountRegist = true;
    realName->isOneClickRegist = true;
    realName->para = RegistPara{reply.passportId.value_or(""), "", std::nullopt};
    push(std::move(realName));
    track(CHThinkingSteps::tq_one_click_login_do_login_success, nlohmann::json(reply.code));
    return;
  }
  VeskHUD::toast(reply.msg);
  // The player goes on with an ordinary login, so the mark set in `oneLoginResponse` is undone.
  // The stored number is not removed.
  CHAccountService::shared().currentUser()->setIsOneClickLogin(false);
  auto container = std::make_shared<LoginNaviController>();
  // Asking for the phone tab makes it now, so it has the number before the container is shown.
  container->phoneLoginVC()->passportId = reply.passportId;
  container->passportId = reply.passportId;
  push(std::move(container));
  track(CHThinkingSteps::tq_one_click_login_do_login_fail, nlohmann::json(reply.code), reply.msg);
}

// Of the kit's page actions only the login tap is tracked; the other arguments are not used.
void OneClickLoginController::authPageAction(int type, int, const std::string&) {
  if (type == CarrierLoginKit::kActionLogin) track(CHThinkingSteps::tq_one_click_do_login_start);
}

// The kit's page is closed first, since it lies over the navigation controller that shows the
// container.
void OneClickLoginController::otherLoginAction() {
  CarrierLoginKit::shared().dismissAuthPage(false);
  push(std::make_shared<LoginNaviController>());
}

void OneClickLoginController::closeAction() {
  CarrierLoginKit::shared().dismissAuthPage(false);
  cancelLogin();
}

// Without a navigation controller the page is dropped and nothing is shown.
void OneClickLoginController::push(std::shared_ptr<VeskPlatform::UIViewController> page) {
  if (auto* navigation = navigationController())
    navigation->pushViewController(std::move(page), false);
}

}  // namespace VeskAPI
