#pragma once

#include <functional>
#include <memory>
#include <string>

#include "China/Controller/BaseController.h"
#include "China/View/AgreementAlertView.h"

namespace VeskAPI {

// The consent prompt a China page shows before logging in or registering while its agreement box
// is unticked: "我再看看" closes it, the agree button closes it and runs the caller's agree step
// (which ticks the box and repeats the action). Opening (at creation, also when the caller then
// shows a toast instead), cancelling and agreeing are tracked with the caller's page source.
//
// The calling page presents it, not animated, and keeps it until it is dismissed. Make it with
// std::make_shared. Main thread only.
class AgreementAlertController : public BaseController {
 public:
  // Tracks the opening.
  AgreementAlertController(std::string agreeBtnText, std::string pageSource,
                           std::function<void()> agreeAction,
                           const std::shared_ptr<VeskPlatform::UIViewController>& controller);
  std::string typeName() const override { return "AgreementAlertController"; }

  const std::string agreeBtnText;
  const std::string pageSource;
  // Run after the dismissal was requested, once per tap of the agree button.
  const std::function<void()> agreeAction;
  // The presenting page, held weakly: the page holds the prompt while presenting it, so a prompt
  // left open when the pages go must not keep them, and itself, alive.
  const std::weak_ptr<VeskPlatform::UIViewController> controller;

  // Made on first access, its buttons connected to the two actions.
  const std::shared_ptr<AgreementAlertView>& agreementAlertView();

  // The base's set-up, then the prompt's view over the whole page.
  void viewDidLoad() override;

  void alertCancelAction();
  void alertAgreeAction();

 private:
  void trackOpen();

  std::shared_ptr<AgreementAlertView> agreementAlertView_;
};

}  // namespace VeskAPI
