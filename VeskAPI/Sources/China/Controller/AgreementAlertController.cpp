/*
 * Shows the consent prompt and reports what the player does with it. Construction tracks the
 * opening, the view is built and connected on first access, and viewDidLoad spreads it over the
 * page. Either button tracks its step and then dismisses the prompt; agreeing goes on to run the
 * caller's callback.
 */
#include "China/Controller/AgreementAlertController.h"

#include <utility>

#include "China/Controller/PageActions.h"
#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "VeskAPI/ThinkingDataManager.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;

namespace {
void trackPromptStep(const ThinkingStep& step, const std::string& pageSource) {
  auto data = std::make_shared<ThinkingDataModel>();
  data->pageSource = pageSource;
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT, step, std::nullopt,
                                   std::nullopt, data);
}
}  // namespace

AgreementAlertController::AgreementAlertController(
    std::string agreeBtnText, std::string pageSource, std::function<void()> agreeAction,
    const std::shared_ptr<VeskPlatform::UIViewController>& controller)
    : agreeBtnText(std::move(agreeBtnText)),
      pageSource(std::move(pageSource)),
      agreeAction(std::move(agreeAction)),
      controller(controller) {
  // Tracking goes through a member function because the constructor's parameters hide the members
  // of the same name: in this body pageSource is the parameter, already moved from.
  trackOpen();
}

void AgreementAlertController::trackOpen() {
  trackPromptStep(CHThinkingSteps::tq_privacy_police_tip_open, pageSource);
}

const std::shared_ptr<AgreementAlertView>& AgreementAlertController::agreementAlertView() {
  if (!agreementAlertView_) {
    agreementAlertView_ = std::make_shared<AgreementAlertView>();
    agreementAlertView_->agreeBtnText = agreeBtnText;
    agreementAlertView_->setupUI();
    agreementAlertView_->hidden = false;
    // The page owns the view and its buttons, so they get the page weakly; a strong reference
    // would keep the prompt alive after its dismissal.
    const auto self = weakSelf<AgreementAlertController>();
    addTapTarget(*agreementAlertView_->cancelBtn(), self,
                 &AgreementAlertController::alertCancelAction);
    addTapTarget(*agreementAlertView_->agreeBtn(), self,
                 &AgreementAlertController::alertAgreeAction);
  }
  return agreementAlertView_;
}

void AgreementAlertController::viewDidLoad() {
  BaseController::viewDidLoad();
  const auto& alert = agreementAlertView();
  view()->addSubview(alert);
  alert->makeConstraints([](ConstraintMaker& make) { make.edges().equalToSuperview(); });
}

void AgreementAlertController::alertCancelAction() {
  trackPromptStep(CHThinkingSteps::tq_privacy_police_tip_cancel, pageSource);
  const auto keep = shared_from_this();  // the presenter lets go of the prompt
  dismiss(false);
}

void AgreementAlertController::alertAgreeAction() {
  trackPromptStep(CHThinkingSteps::tq_privacy_police_tip_agree, pageSource);
  const auto keep = shared_from_this();  // the presenter lets go of the prompt
  dismiss(false);
  // agreeAction is a member, so `keep` must hold the prompt until the call returns. An empty
  // callback is skipped, since calling an empty std::function throws.
  if (agreeAction) agreeAction();
}

}  // namespace VeskAPI
