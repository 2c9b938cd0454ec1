#pragma once

#include <memory>
#include <string>

#include "China/Controller/BaseController.h"
#include "China/Controller/RebindPhoneController.h"
#include "China/Controller/ResetPwdController.h"
#include "China/View/Base/BaseView.h"
#include "China/View/Base/SegmentView.h"

namespace VeskAPI {

// The China user centre, opened by the game's updateUserInfo: one card holding two tabs under a
// switch, "设置密码" (the reset-password tab) and "绑定手机" (the rebind-phone tab). The close
// button closes the SDK's pages without telling the game. Both tabs stay loaded, with what was
// typed in them, while the other shows.
//
// Created per call of updateUserInfo and shown with VeskViewController::present. Make it with
// std::make_shared. Main thread only.
class UserCenterController : public BaseController {
 public:
  UserCenterController();
  std::string typeName() const override { return "UserCenterController"; }

  // Each made on first access.
  const std::shared_ptr<BaseView>& container();
  const std::shared_ptr<SegmentView>& segmentView();
  // The tabs, made with the page.
  const std::shared_ptr<ResetPwdController> resetController;
  const std::shared_ptr<RebindPhoneController> rebindController;

  // Places the card, the switch and both tabs; the reset-password tab shows first.
  void viewDidLoad() override;

  // Shows the reset-password tab exactly when the switch's left button is selected.
  void switchAction();
  // Makes `tab` a child shown in the card below the switch.
  void addTabPage(const std::shared_ptr<BaseController>& tab);

 private:
  std::shared_ptr<BaseView> container_;
  std::shared_ptr<SegmentView> segmentView_;
};

}  // namespace VeskAPI
