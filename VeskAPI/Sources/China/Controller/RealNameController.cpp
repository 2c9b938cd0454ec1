/*
 * Collects a name and an identity number and sends them down one of two roads. realNameAction is
 * the single gate: it validates both fields, then requires the ticked agreement, and only then
 * lets isAccountRegist choose between registAccount and verifyCardId. Agreeing in the prompt ticks
 * the box and runs the whole gate again. Verification handles its own reply here, whereas
 * registration is handed to the maintenance service without a callback.
 */
#include "China/Controller/RealNameController.h"

#include <utility>

#include "China/CHAccountMaintenance.h"
#include "China/CHAccountService.h"
#include "China/Controller/AutoLoginController.h"
#include "China/Controller/LoginNaviController.h"
#include "China/Controller/PageActions.h"
#include "China/Controller/RegistPageSupport.h"
#include "China/VeskViewController.h"
#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/uikit/UINavigationController.h"

namespace VeskAPI {

namespace {
// Names the submit action in log entries written from its helpers and from a reply callback, where
// the enclosing function's own name would be a different one.
constexpr const char* kSubmitFunction = "realNameAction()";
}  // namespace

RealNameController::~RealNameController() = default;

const std::shared_ptr<RealNameView>& RealNameController::realNameView() {
  if (!realNameView_) {
    realNameView_ = std::make_shared<RealNameView>();
    // Held weakly by the buttons, since the page owns the card they sit on.
    const auto self = weakSelf<RealNameController>();
    addTapTarget(*realNameView_->rightBtn(), self, &RealNameController::backToLogin);
    addTapTarget(*realNameView_->submitBtn(), self, &RealNameController::realNameAction);
    realNameView_->agreementView()->agreeBtn()->accessibilityIdentifier = "agreeBtn";
  }
  return realNameView_;
}

void RealNameController::viewDidLoad() {
  BaseController::viewDidLoad();
  trackLoginStep(CHThinkingSteps::tq_authentication_page_open);
  addCard(realNameView());
}

void RealNameController::backToLogin() {
  trackLoginStep(CHThinkingSteps::tq_authentication_submit_cancel);
  auto* navigation = navigationController();
  // The count includes this page, so 1 means there is nothing beneath to return to. A page without
  // a navigation stack takes the same way out.
  if (navigation && navigation->viewControllers().size() > 1) {
    navigation->popViewController(false);
    return;
  }
  // The current SDK view is closed before the new login page is presented; the other order would
  // risk closing the new page.
  closeSDKView();
  VeskViewController::present(std::make_shared<LoginNaviController>());
}

void RealNameController::realNameAction() {
  trackLoginStep(CHThinkingSteps::tq_authentication_submit);
  const auto& card = realNameView();
  const std::string name = card->nameField()->textField()->text();
  const std::string idCard = card->cardField()->textField()->text();
  // Both checks run when the list is built, but only the first failure is reported, in list order:
  // with a bad name and a bad number the player hears about the name.
  for (const auto& check : {CHVerifyUtil::verifyName(name), CHVerifyUtil::verifyIDCard(idCard)}) {
    if (!check.valid) {
      rejectInput(CHThinkingSteps::tq_authentication_submit_error, check);
      return;
    }
  }
  const auto& box = card->agreementView()->agreeBtn();
  if (!box->isSelected()) {
    const auto self = weakSelf<RealNameController>();
    // The text tells the agreement request which kind of registration asks, and it depends on
    // isOneClickRegist alone, even when the submit will only verify.
    requestRegistAgreement(*this, isOneClickRegist ? "register_by_one_click_login" : "register",
                           [self] {
                             const auto page = self.lock();
                             if (!page) return;
                             // The box must be ticked before the action is repeated, otherwise the
                             // second run would stop at the same check and ask again. That run
                             // rereads the fields and tracks another submit.
                             page->realNameView()->agreementView()->agreeBtn()->setSelected(true);
                             page->realNameAction();
                           });
    return;
  }
  // This flag alone picks the road: isOneClickRegist without it still leads to verification.
  if (isAccountRegist) {
    registAccount(name, idCard);
  } else {
    verifyCardId(name, idCard);
  }
}

void RealNameController::registAccount(const std::string& name, const std::string& idCard) {
  // para is dereferenced below for the account, code and password, so an absent one has to end the
  // submit here. The failure is tracked without a code because no server replied.
  if (!para) {
    // The opener did not hand the registration over: nothing to register.
    VeskAPI::error(VeskLogger::login(), "实名注册失败, 缺少注册信息", nullptr, std::nullopt,
                   __builtin_FILE(), kSubmitFunction);
    VeskHUD::toast("注册信息已失效，请重新注册");
    trackLoginStep(CHThinkingSteps::tq_register_do_register_fail, std::nullopt,
                    std::string("注册信息缺失"));
    return;
  }
  // A one-click registration has no code: the carrier vouched for the number.
  const std::optional<std::string> code =
      isOneClickRegist ? std::nullopt : std::optional<std::string>(para->code);
  // An absent code differs from an empty one: only the one-click road passes none. bindPhone goes
  // along as it is, absent when no phone was bound.
  CHAccountMaintenance::registAccount(para->account, code, para->password, name, idCard, bindPhone);
}

void RealNameController::verifyCardId(const std::string& name, const std::string& idCard) {
  // The request takes the identity number first and the name last, the reverse of this method's
  // own parameters.
  const VerifyCardIDRequest request(idCard, CHAccountService::shared().currentUser()->passportID(),
                                    name);
  const auto self = weakSelf<RealNameController>();
  API::Passport::verifyCardId(request, [self](Result<CodeMessageResponse> outcome) {
    // Testing for expiry is enough, because nothing below uses the page's members. It stops a late
    // reply from showing a toast or opening the banner after the player has left.
    if (self.expired()) return;
    const auto& logger = VeskLogger::login();
    // Without a reply the failure is only logged here; a refusal further down also toasts the
    // server's message and tracks its code. Either way the page stays open for another submit.
    if (!outcome.ok()) {
      VeskAPI::error(logger, "实名认证失败 step2",
                     {{"error-description", outcome.error ? outcome.error->description : ""}},
                     std::nullopt, __builtin_FILE(), kSubmitFunction);
      return;
    }
    const auto& reply = *outcome.value;
    if (!reply.succeeded()) {
      VeskAPI::warning(logger, "实名认证失败 step1", {{"code", reply.code}, {"message", reply.msg}},
                       std::nullopt, __builtin_FILE(), kSubmitFunction);
      VeskHUD::toast(reply.msg);
      trackLoginStep(CHThinkingSteps::tq_authentication_submit_fail, nlohmann::json(reply.code),
                      reply.msg);
      return;
    }
    VeskHUD::toast("实名认证成功");
    // Presented through VeskViewController instead of pushed on this page's stack, so it does not
    // depend on the page having one.
    VeskViewController::present(std::make_shared<AutoLoginController>());
    trackLoginStep(CHThinkingSteps::tq_authentication_submit_success);
  });
}

void RealNameController::keyboardShow(const VeskPlatform::Notification& notification) {
  // Paired with restCard in keyboardHide; both must be given the same card for it to return to its
  // place.
  liftCardForKeyboard(realNameView(), notification);
}

void RealNameController::keyboardHide(const VeskPlatform::Notification&) {
  restCard(realNameView());
}

}  // namespace VeskAPI
