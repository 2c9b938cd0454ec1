/*
 * Drives a two-step form from one flag, isVerified. Each button handler checks the login and the
 * typed input, sends one Passport call, and leaves the rest to the completion made by
 * replyHandler, which passes the reply's code to a small lambda. That lambda moves the form to the
 * other step, starts a count-down or closes the pages. The submit button serves both steps, so the
 * flag and the step shown by the view must change together.
 */
#include "China/Controller/RebindPhoneController.h"

#include <utility>

#include "China/CHAccountService.h"
#include "China/Controller/PageActions.h"
#include "China/Controller/ResetPwdController.h"
#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "Support/CHVerifyUtil.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskLogger.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;

namespace {

// Passport's answers to the rebinding calls besides 1 (done).
constexpr std::int64_t kNoSafetyCodeNeeded = 712;
constexpr std::int64_t kSafetyCheckExpired = 603;

const VeskPlatform::Logger& logger() { return VeskLogger::login(); }
}  // namespace

const std::shared_ptr<RebindPhoneView>& RebindPhoneController::rebindView() {
  if (!rebindView_) {
    rebindView_ = std::make_shared<RebindPhoneView>();
    // The page owns this view, so the buttons get a weak reference; a strong one would make a
    // cycle that keeps both alive.
    const auto self = weakSelf<RebindPhoneController>();
    addTapTarget(*rebindView_->submitBtn(), self, &RebindPhoneController::submitAction);
    addTapTarget(*rebindView_->safeCaptchaView()->codeBtn(), self,
                 &RebindPhoneController::sendSafeCaptchaAction);
    addTapTarget(*rebindView_->phoneCaptchaView()->codeBtn(), self,
                 &RebindPhoneController::sendSafeBindPhoneCaptchaAction);
  }
  return rebindView_;
}

void RebindPhoneController::viewDidLoad() {
  BaseController::viewDidLoad();
  const auto& tab = rebindView();
  view()->addSubview(tab);
  tab->makeConstraints([](ConstraintMaker& make) { make.edges().equalToSuperview(); });
}

void RebindPhoneController::showStep(bool verified) {
  // submitAction reads this flag to choose its request, so it is set only together with the view.
  // If they differed, a tap would send the call of the step the player does not see.
  isVerified = verified;
  rebindView()->updateStep(verified);
}

// `step` is held as a bare pointer until the reply arrives, so callers must pass a string literal
// or other storage that lives as long.
std::function<void(Result<CodeMessageResponse>)> RebindPhoneController::replyHandler(
    const char* step, ReplyHandler then) {
  // The tab is kept until its reply has been handled, so the step it shows follows the reply.
  return [page = strongSelf<RebindPhoneController>(), step,
          then = std::move(then)](Result<CodeMessageResponse> outcome) {
    // A failed call has no reply code to act on: `then` is skipped, so the step and the count-down
    // stay as they were.
    if (!outcome.ok()) {
      error(logger(), std::string(step) + "失败",
            {{"error-description", outcome.error ? outcome.error->description : ""}});
      return;
    }
    const auto& reply = *outcome.value;
    VeskHUD::toast(reply.msg);
    info(logger(), step, {{"code", reply.code}, {"message", reply.msg}});
    then(*page, reply.code);
  };
}

void RebindPhoneController::sendSafeCaptchaAction() {
  const auto user = loggedInUser();
  if (!user) return;
  API::Passport::sendSafeCaptcha(
      SendSafeCaptchaRequest(user->passportID(), user->token()),
      replyHandler("发送安全验证码", [](RebindPhoneController& page, std::int64_t code) {
        // Code 712 skips the typing of a code, 1 starts the count-down, and any other code changes
        // nothing beyond the toast and the log line.
        if (code == kNoSafetyCodeNeeded) {
          page.showStep(true);
        } else if (code == 1) {
          page.rebindView()->safeCaptchaView()->startCountDown();
        }
      }));
}

void RebindPhoneController::submitAction() {
  // loggedInUser has already shown its toast when it returns null. The two request methods below
  // read the current user without checking the login, so they rely on this line.
  if (!loggedInUser()) return;
  if (isVerified) {
    const auto& tab = rebindView();
    // The phone is checked before its code: with both fields empty the player hears about the
    // phone first.
    const auto check = CHVerifyUtil::verifyPhone(tab->phoneView()->textField()->text());
    if (!check.valid) {
      VeskHUD::toast(check.message);
      return;
    }
    if (tab->phoneCaptchaView()->textField()->text().empty()) {
      VeskHUD::toast("验证码不能为空");
      return;
    }
    safeBindPhoneRequest();
    return;
  }
  if (rebindView()->safeCaptchaView()->textField()->text().empty()) {
    VeskHUD::toast("验证码不能为空");
    return;
  }
  verifyCaptchaRequest();
}

void RebindPhoneController::verifyCaptchaRequest() {
  const auto& user = CHAccountService::shared().currentUser();
  API::Passport::verifySafeCaptcha(
      VerifySafeCaptchaRequest(user->passportID(), user->token(),
                               rebindView()->safeCaptchaView()->textField()->text()),
      replyHandler("验证安全验证码", [](RebindPhoneController& page, std::int64_t code) {
        // 712 counts as passed here too, so an account that needs no code is not held at this
        // step.
        if (code == 1 || code == kNoSafetyCodeNeeded) page.showStep(true);
      }));
}

void RebindPhoneController::safeBindPhoneRequest() {
  const auto& user = CHAccountService::shared().currentUser();
  const auto& tab = rebindView();
  // The request takes the code first, then the passport id, the new phone and the token; keep that
  // order when editing.
  API::Passport::safeBindPhone(
      BindPhoneRequest(tab->phoneCaptchaView()->textField()->text(), user->passportID(),
                       tab->phoneView()->textField()->text(), user->token()),
      replyHandler("绑定新手机", [](RebindPhoneController& page, std::int64_t code) {
        if (code == 1) page.closeSDKView();
      }));
}

void RebindPhoneController::sendSafeBindPhoneCaptchaAction() {
  // Like the other buttons of the tab, the code for a new phone is only for a signed-in player.
  const auto user = loggedInUser();
  if (!user) return;
  // One copy is both checked and sent, so the request carries exactly the number that passed the
  // check.
  const std::string phone = rebindView()->phoneView()->textField()->text();
  const auto check = CHVerifyUtil::verifyPhone(phone);
  if (!check.valid) {
    VeskHUD::toast(check.message);
    return;
  }
  API::Passport::sendSafeBindPhoneCaptcha(
      BindPhoneSafeCaptchaRequest(user->passportID(), phone, user->token()),
      replyHandler("发送绑定手机验证码", [](RebindPhoneController& page, std::int64_t code) {
        // Going back to the safety step also clears isVerified, so the next submit asks for the
        // safety code again instead of binding.
        if (code == kSafetyCheckExpired) {
          page.showStep(false);
        } else if (code == 1) {
          page.rebindView()->phoneCaptchaView()->startCountDown();
        }
      }));
}

}  // namespace VeskAPI
