/*
 * Sends the China account requests that are not logins themselves to the Passport API and handles
 * each reply in a lambda. The handlers sort an outcome in one order: request failure, refusal,
 * success. The reply is read only once the outcome is known to be ok, and a page's completion runs
 * only on the last branch. Small helpers split an account into e-mail or phone and share the
 * logging, toasting and tracking. Registration takes no completion: it passes its reply to
 * CHAccountService, which updates the current user and the history, and then opens the next page
 * itself.
 */
#include "China/CHAccountMaintenance.h"

#include <memory>
#include <utility>

#include "China/CHAccountService.h"
#include "China/Controller/AutoLoginController.h"
#include "China/VeskViewController.h"
#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "VeskAPI/OCTool.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskLogger.h"

namespace VeskAPI {

namespace {
const VeskPlatform::Logger& logger() { return VeskLogger::login(); }

// Accounts holding "@" are e-mail addresses, all others phone numbers.
bool isEmail(const std::string& account) { return account.find('@') != std::string::npos; }
// Together with phoneOf this fills two optional request fields from one string, and exactly one of
// them is set: "a@b" gives an e-mail and no phone, "12345" a phone and no e-mail. An empty account
// holds no "@", so it goes out as an empty phone number rather than as an absent one.
std::optional<std::string> emailOf(const std::string& account) {
  return isEmail(account) ? std::optional<std::string>(account) : std::nullopt;
}
std::optional<std::string> phoneOf(const std::string& account) {
  return isEmail(account) ? std::nullopt : std::optional<std::string>(account);
}

void track(const ThinkingStep& step, std::optional<nlohmann::json> code = std::nullopt,
           std::optional<std::string> msg = std::nullopt) {
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT, step, std::move(code),
                                   std::move(msg));
}

// A template because the handlers receive both CodeMessageResponse and PassportResponse results. A
// failed outcome without an error gives an empty text, so the caller can still write its log line.
template <class Record>
std::string describe(const Result<Record>& outcome) {
  return outcome.error ? outcome.error->description : std::string();
}

// A refusal of a code-and-message style reply: logged with "code" and `messageKey`, its message
// toasted.
template <class Reply>
void refused(const char* text, const Reply& reply, const char* messageKey = "message") {
  warning(logger(), text, {{"code", reply.code}, {messageKey, reply.msg}});
  VeskHUD::toast(reply.msg);
}
// A refusal that also tracks `step` with the reply's code and message.
template <class Reply>
void refused(const char* text, const Reply& reply, const ThinkingStep& step,
             const char* messageKey = "message") {
  // The type of the third argument picks the overload: a const char* selects the one above, which
  // only logs and toasts, so this call does not recurse.
  refused(text, reply, messageKey);
  track(step, nlohmann::json(reply.code), reply.msg);
}
}  // namespace

void CHAccountMaintenance::checkCodeIsRight(const std::string& account, const std::string& code,
                                            CodeCompletion success) {
  // The handler takes over the callback by move and captures nothing else, because `account` and
  // `code` refer to the caller's strings, which may be gone when the reply arrives.
  API::Passport::verifyCaptcha(
      ValidateCaptchaRequest(emailOf(account), phoneOf(account), code),
      [success = std::move(success)](Result<CodeMessageResponse> outcome) {
        if (!outcome.ok()) {
          warning(logger(), "验证验证码失败 step2", {{"error-description", describe(outcome)}});
          return;
        }
        const auto& reply = *outcome.value;
        if (!reply.succeeded()) {
          // Without a step argument the refusal is logged and toasted but not tracked.
          refused("验证验证码失败 step1", reply);
          return;
        }
        info(logger(), "验证验证码成功");
        if (success) success(reply);
      });
}

void CHAccountMaintenance::sendBindPhoneCode(const std::string& passportId,
                                             const std::string& phone, CodeCompletion completion) {
  API::Passport::bindPhoneCaptcha(
      BindingPhoneCaptchaRequest(passportId, phone),
      [completion = std::move(completion)](Result<CodeMessageResponse> outcome) {
        if (!outcome.ok()) {
          error(logger(), "获取验证码失败(绑定手机号) step2",
                {{"error-description", describe(outcome)}});
          return;
        }
        const auto& reply = *outcome.value;
        if (!reply.succeeded()) {
          refused("获取验证码失败(绑定手机号) step1", reply,
                  CHThinkingSteps::tq_login_get_sms_code_fail, "msg");
          return;
        }
        track(CHThinkingSteps::tq_login_get_sms_code_success);
        // The header defaults `completion` to nullptr, and calling an empty std::function throws,
        // hence the test.
        if (completion) completion(reply);
      });
}

void CHAccountMaintenance::bindPhone(const std::string& phone, const std::string& code,
                                     CodeCompletion completion) {
  // A current user must exist here, as its passport ID and token are read without a check. Both
  // are read while the request is built, so a later change of user does not alter which account is
  // bound.
  const auto& user = CHAccountService::shared().currentUser();
  API::Passport::bindPhone(
      BindPhoneRequest(code, user->passportID(), phone, user->token()),
      [completion = std::move(completion)](Result<CodeMessageResponse> outcome) {
        if (!outcome.ok()) {
          const std::string description = describe(outcome);
          error(logger(), "绑定手机号失败", {{"error-description", description}});
          // The same step as for a refusal, but with no code, since no reply arrived to supply
          // one; the error description takes the place of the message.
          track(CHThinkingSteps::tq_bind_fail, std::nullopt, description);
          return;
        }
        const auto& reply = *outcome.value;
        if (!reply.succeeded()) {
          VeskHUD::toast(reply.msg);
          track(CHThinkingSteps::tq_bind_fail, nlohmann::json(reply.code), reply.msg);
          return;
        }
        // Runs before the success event, so anything the completion tracks synchronously goes out
        // first.
        if (completion) completion(reply);
        track(CHThinkingSteps::tq_bind_success);
      });
}

void CHAccountMaintenance::registAccount(const std::string& account,
                                         const std::optional<std::string>& code,
                                         const std::optional<std::string>& password,
                                         const std::string& name, const std::string& idCard,
                                         const std::optional<std::string>& bindPhone) {
  // The phone comes before the e-mail here, the reverse of ValidateCaptchaRequest. Both have the
  // same type, so swapping them would still compile.
  RegistAccountRequest request("CN", name, idCard, phoneOf(account), emailOf(account), code,
                               OCTool::signEncode(password), bindPhone);
  API::Passport::register_(request, [](Result<PassportResponse> outcome) {
    if (!outcome.ok()) {
      error(logger(), "实名注册失败 step2", {{"error-description", describe(outcome)}});
      return;
    }
    const auto& reply = *outcome.value;
    if (!reply.succeeded()) {
      refused("实名注册失败step1", reply, CHThinkingSteps::tq_register_do_register_fail);
      return;
    }
    info(logger(), "实名注册成功");
    VeskHUD::toast("实名认证成功", 1.0);
    auto& service = CHAccountService::shared();
    // loginSuccess puts its login type argument only on the history entry, so the current user's
    // own type is set here, ahead of the save inside that call.
    service.currentUser()->setLoginType(1);
    // The last step of this call sets the registration flag to certification() != "2", so a
    // certification of "2" would leave it false. The override below must therefore stay after this
    // call and before the page is presented.
    service.loginSuccess(reply, 1);
    // A registration whatever the reply's certification says: the auto-login page reports it
    // to the game as one.
    service.currentUser()->setIsRegist(true);
    // Opened directly instead of through showNextPage, whose checks could lead to the
    // phone-binding or real-name page first.
    VeskViewController::present(std::make_shared<AutoLoginController>());
    track(CHThinkingSteps::tq_register_do_register_success);
  });
}

void CHAccountMaintenance::sendResetPwdCode(const std::string& account,
                                            const std::string& captchaId,
                                            const std::optional<std::string>& captchaResult,
                                            const std::optional<std::string>& token,
                                            CodeCompletion completion) {
  API::Passport::forgotPassword(
      ForgotPasswordRequest(account, captchaId, captchaResult, token),
      [completion = std::move(completion)](Result<CodeMessageResponse> outcome) {
        if (!outcome.ok()) {
          const std::string description = describe(outcome);
          error(logger(), "请求验证码失败(忘记密码) step2", {{"error-description", description}});
          track(CHThinkingSteps::tq_login_get_sms_code_fail, std::nullopt, description);
          return;
        }
        const auto& reply = *outcome.value;
        if (!reply.succeeded()) {
          refused("请求验证码失败(忘记密码) step1", reply,
                  CHThinkingSteps::tq_login_get_sms_code_fail);
          return;
        }
        info(logger(), "请求验证码成功(忘记密码)");
        VeskHUD::toast("验证码已发送，请注意查收");
        track(CHThinkingSteps::tq_login_get_sms_code_success);
        if (completion) completion(reply);
      });
}

void CHAccountMaintenance::resetPassword(const std::string& account, const std::string& code,
                                         const std::string& newPassword,
                                         PassportCompletion completion) {
  // The account is sent whole and again as phone or e-mail: "a@b" fills the account and the e-mail
  // and leaves the phone absent. If signEncode yields nothing, an empty digest is sent, whereas
  // registration passes the optional on as it is.
  ChangePasswordRequest request(code, OCTool::signEncode(newPassword).value_or(""), account,
                                phoneOf(account), emailOf(account));
  API::Passport::changePassword(
      request, [completion = std::move(completion)](Result<PassportResponse> outcome) {
        if (!outcome.ok()) {
          const std::string description = describe(outcome);
          warning(logger(), "修改密码失败 step2", {{"error-description", description}});
          track(CHThinkingSteps::tq_forget_pwd_reset_pwd_fail, std::nullopt, description);
          return;
        }
        const auto& reply = *outcome.value;
        if (!reply.succeeded()) {
          refused("修改密码失败 step2", reply, CHThinkingSteps::tq_forget_pwd_reset_pwd_fail);
          return;
        }
        // Unlike registration, this branch itself touches neither the current user nor the
        // history; using the reply is left to the completion.
        VeskHUD::toast("重置密码成功");
        if (completion) completion(reply);
      });
}

}  // namespace VeskAPI
