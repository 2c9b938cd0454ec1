/*
 * Carries a registration through two chains of asynchronous steps. The code button runs
 * sendCodeAction, then requestCode, then requestCaptchaHandler, each started by the reply to the
 * one before. The submit button runs submitAction, which stops at the first failed check, may come
 * back to itself after the consent, and picks the next page once the code is confirmed. Values
 * read from the fields at the tap travel inside the callbacks, so later typing does not alter a
 * request under way. The callbacks hold the page weakly and do nothing to it once it is gone.
 */
#include "China/Controller/RegistController.h"

#include <optional>
#include <utility>

#include "China/CHAccountMaintenance.h"
#include "China/CHCaptchaFlow.h"
#include "China/Controller/BindPhoneController.h"
#include "China/Controller/PageActions.h"
#include "China/Controller/RealNameController.h"
#include "China/Controller/RegistPageSupport.h"
#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/uikit/UINavigationController.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;

namespace {

// Passport's answer to the existence check when no account has that name.
constexpr std::int64_t kAccountNotFound = 701;
// The identity rows make the card this much higher.
constexpr int kIdentityRowsHeight = 90;

// Function names handed to the log calls by hand: inside a reply lambda the compiler's own
// function name would be only operator().
constexpr const char* kSendCodeFunction = "sendCodeAction()";
constexpr const char* kCodeReplyFunction = "requestCaptchaHandler(_:)";

// Only tells the two kinds of account apart: "a@b" is an e-mail address, "138" is not. Whether the
// account is well formed is decided earlier by verifyAccount.
bool isEmail(const std::string& account) { return account.find('@') != std::string::npos; }

template <class Record>
std::string describe(const Result<Record>& outcome) {
  // An outcome without an error gives an empty string, so the log field always has a text value.
  return outcome.error ? outcome.error->description : std::string();
}

}  // namespace

RegistController::~RegistController() = default;

const std::shared_ptr<RegistView>& RegistController::registView() {
  if (!registView_) {
    registView_ = std::make_shared<RegistView>();
    const auto self = weakSelf<RegistController>();
    addTapTarget(*registView_->rightBtn(), self, &RegistController::backLoginAction);
    addTapTarget(*registView_->codeField()->codeBtn(), self, &RegistController::sendCodeAction);
    addTapTarget(*registView_->submitBtn(), self, &RegistController::submitAction);
    registView_->subTitleLabel()->setText("注册账号");
    registView_->addCloseBtn();
    addTapTarget(*registView_->closeBtn(), self, &RegistController::cancelLogin);
    registView_->pwdField2()->hidden = true;
    registView_->agreementView()->agreeBtn()->accessibilityIdentifier = "agreeBtn";
  }
  return registView_;
}

void RegistController::viewDidLoad() {
  BaseController::viewDidLoad();
  const auto& card = registView();
  view()->addSubview(card);
  const double width = kSDKViewWidth;
  const double height = kSDKViewHeight + (card->hasIdentityRows() ? kIdentityRowsHeight : 0);
  // The lambda captures the local sizes by reference, so it must run before this method returns.
  card->makeConstraints([&](ConstraintMaker& make) {
    make.center().equalToSuperview();
    make.size(width, height);
  });
  if (!card->hasIdentityRows()) card->agreementView()->hidden = true;
}

bool RegistController::isAgreementAccepted() {
  const auto& card = registView();
  // Without the identity rows viewDidLoad hides the agreement line, and the player could not tick
  // it. The answer is then true at once; otherwise the submit could never pass.
  return !card->hasIdentityRows() || card->agreementView()->agreeBtn()->isSelected();
}

void RegistController::sendCodeAction() {
  // Tracked before the check, so a tap with a bad account still counts as a start.
  trackLoginStep(CHThinkingSteps::tq_login_get_sms_code_start);
  const std::string account = registView()->accountField()->textField()->text();
  // submitAction judges the account with the same call. Keep the two alike, or an account that
  // received a code could be refused at the submit.
  const auto check = CHVerifyUtil::verifyAccount(account, true);
  if (!check.valid) {
    rejectInput(CHThinkingSteps::tq_login_get_sms_code_error, check);
    return;
  }
  const auto self = weakSelf<RegistController>();
  API::Passport::passport(account, [self, account](Result<CodeMessageResponse> outcome) {
    const auto page = self.lock();
    if (!page) return;
    const auto& logger = VeskLogger::login();
    if (!outcome.ok()) {
      VeskAPI::error(logger, "检测账号是否注册失败", {{"error-description", describe(outcome)}},
                     std::nullopt, __builtin_FILE(), kSendCodeFunction);
      // No Passport code exists when the call itself failed, so a fixed 400 and a fixed text are
      // tracked instead.
      trackLoginStep(CHThinkingSteps::tq_register_do_register_error, nlohmann::json(400),
                      std::string("网络或数据解析错误"));
      return;
    }
    const auto& reply = *outcome.value;
    // "Not found" is the wanted answer here: 701 goes on to requestCode, while any other code, 1
    // included, is toasted and tracked, and no code is requested.
    if (reply.code != kAccountNotFound) {
      VeskAPI::warning(logger, "账号已存在", {{"code", reply.code}, {"message", reply.msg}},
                       std::nullopt, __builtin_FILE(), kSendCodeFunction);
      VeskHUD::toast(reply.msg);
      trackLoginStep(CHThinkingSteps::tq_login_get_sms_code_fail, nlohmann::json(reply.code),
                      reply.msg);
      return;
    }
    VeskAPI::info(logger, "此账号不存在，可正常注册", nullptr, std::nullopt, __builtin_FILE(),
                  kSendCodeFunction);
    // The code goes to the account that was found free, whatever the field holds by now.
    page->requestCode(account);
  });
}

void RegistController::requestCode(const std::string& account) {
  // Decided once and captured by the callback, so the captcha path, the request fields and the
  // send call all follow the same kind of account.
  const bool email = isEmail(account);
  VeskHUD::showLoading();
  const auto self = weakSelf<RegistController>();
  CHCaptchaFlow::shared()->createCaptcha(
      account, email ? "/v3/sendEmailCaptcha" : "/v3/sendSmsCaptcha",
      [self, account, email](std::optional<std::string> captchaId,
                             std::optional<std::string> captchaResult) {
        // Without a captcha id the check failed and has hidden the HUD: nothing is sent.
        if (!captchaId) return;
        // Only tests whether the page still exists; it is locked again when the reply comes, so
        // the page is not kept alive during the request.
        if (self.expired()) {
          VeskHUD::dismiss();  // no request follows to hide it
          return;
        }
        // Exactly one of the e-mail and phone fields is filled. "a@b" gives the account, "a@b", no
        // phone and no "CN"; "138" gives the account, no e-mail, "138" and "CN". The captcha id is
        // known to be present here, the result may be absent.
        const RegistCaptchaRequest request(
            account, email ? std::optional<std::string>(account) : std::nullopt,
            email ? std::nullopt : std::optional<std::string>(account),
            email ? std::nullopt : std::optional<std::string>("CN"), *captchaId, captchaResult);
        API::Passport::sendCaptcha(email ? "sendEmailCaptcha" : "sendSmsCaptcha", request,
                                   [self](Result<CodeMessageResponse> outcome) {
                                     if (const auto page = self.lock()) {
                                       page->requestCaptchaHandler(outcome);
                                     }
                                   });
      },
      [] {});
}

void RegistController::requestCaptchaHandler(const Result<CodeMessageResponse>& outcome) {
  const auto& logger = VeskLogger::login();
  if (!outcome.ok()) {
    VeskAPI::error(logger, "获取验证码失败(手机号/邮箱注册) step2",
                   {{"error-description", describe(outcome)}}, std::nullopt, __builtin_FILE(),
                   kCodeReplyFunction);
    return;
  }
  const auto& reply = *outcome.value;
  // Passport answered but refused: the player sees its message, and returning here keeps the
  // count-down from starting.
  if (!reply.succeeded()) {
    VeskAPI::warning(logger, "获取验证码失败(手机号/邮箱注册) step1",
                     {{"code", reply.code}, {"message", reply.msg}}, std::nullopt, __builtin_FILE(),
                     kCodeReplyFunction);
    VeskHUD::toast(reply.msg);
    trackLoginStep(CHThinkingSteps::tq_login_get_sms_code_fail, nlohmann::json(reply.code),
                    reply.msg);
    return;
  }
  registView()->codeField()->startCountDown();
  VeskAPI::info(logger, "获取验证码成功(手机号/邮箱注册)", nullptr, std::nullopt, __builtin_FILE(),
                kCodeReplyFunction);
  VeskHUD::toast("验证码已发送，请注意查收");
  trackLoginStep(CHThinkingSteps::tq_login_get_sms_code_success);
}

void RegistController::submitAction() {
  trackLoginStep(CHThinkingSteps::tq_register_do_register);
  // The fields are read again on every run, so the second run after the consent checks what the
  // card holds then.
  const auto& card = registView();
  const std::string account = card->accountField()->textField()->text();
  const std::string code = card->codeField()->textField()->text();
  const std::string password = card->pwdField()->textField()->text();
  const std::string name = card->nameField()->textField()->text();
  const std::string idCard = card->cardField()->textField()->text();
  const bool identityRows = card->hasIdentityRows();

  // The checks in order; the hidden repeat-password row is not one of them.
  std::vector<CHVerifyResult> checks = {
      CHVerifyUtil::verifyAccount(account, true),
      code.empty() ? CHVerifyResult{false, "验证码不能为空", "login_21", "验证码格式不正确"}
                   : CHVerifyResult{},
      CHVerifyUtil::verifyPassword(password)};
  // These fields count only when the card shows them. Checking them on a card without the rows
  // would block the submit over input the player cannot give.
  if (identityRows) {
    checks.push_back(CHVerifyUtil::verifyName(name));
    checks.push_back(CHVerifyUtil::verifyIDCard(idCard));
  }
  // The checks have all been computed by now, but only the first failure is reported: an empty
  // code with a bad password toasts the code message alone. A default CHVerifyResult counts as
  // passed.
  for (const auto& check : checks) {
    if (!check.valid) {
      rejectInput(CHThinkingSteps::tq_register_do_register_error, check);
      return;
    }
  }
  const auto self = weakSelf<RegistController>();
  // Asked after the input checks, so the player is not prompted for consent to a form that would
  // be refused anyway.
  if (!isAgreementAccepted()) {
    requestRegistAgreement(*this, "register", [self] {
      const auto page = self.lock();
      if (!page) return;
      // The box must be ticked before submitting again, because the second run reads it through
      // isAgreementAccepted and would otherwise prompt once more.
      page->registView()->agreementView()->agreeBtn()->setSelected(true);
      page->submitAction();
    });
    return;
  }
  // A snapshot of what is being confirmed; the next page gets these values even if the fields
  // change before the reply.
  RegistPara para{account, code, password};
  CHAccountMaintenance::checkCodeIsRight(
      account, code,
      [self, para = std::move(para), name, idCard, identityRows](const CodeMessageResponse&) {
        const auto page = self.lock();
        if (!page) return;
        // Read when the reply arrives, not at the tap. A missing configuration counts as phone
        // binding off.
        const auto config = configModel();
        // The order matters: an e-mail account with binding on goes to the binding page even if
        // the card has identity rows. A phone account with the rows registers here, and one
        // without them goes to the real-name page.
        if (isEmail(para.account) && config && config->enable_bind_phone) {
          page->pushBindPhone(para);
        } else if (identityRows) {
          CHAccountMaintenance::registAccount(para.account, para.code, para.password, name, idCard);
        } else {
          page->pushRealName(para);
        }
      });
}

void RegistController::pushBindPhone(const RegistPara& para) {
  auto next = std::make_shared<BindPhoneController>();
  // The page is given its data before the push, so it is complete when it appears. Without a
  // navigation controller nothing is pushed.
  next->para = para;
  next->isAccountRegist = true;
  if (auto* navigation = navigationController()) navigation->pushViewController(next, false);
}

void RegistController::pushRealName(const RegistPara& para) {
  auto next = std::make_shared<RealNameController>();
  next->para = para;
  next->isAccountRegist = true;
  if (auto* navigation = navigationController()) navigation->pushViewController(next, false);
}

void RegistController::backLoginAction() {
  // Popping may drop the last other reference to this page; this one keeps it alive until the
  // method has finished.
  const auto keep = shared_from_this();
  if (auto* navigation = navigationController()) navigation->popViewController(false);
  trackLoginStep(CHThinkingSteps::tq_do_go_back_login);
}

void RegistController::keyboardShow(const VeskPlatform::Notification& notification) {
  liftCardForKeyboard(registView(), notification);
}

void RegistController::keyboardHide(const VeskPlatform::Notification&) { restCard(registView()); }

}  // namespace VeskAPI
