#pragma once

#include <memory>
#include <string>

#include "China/View/Base/CommonButton.h"
#include "China/View/Base/TextFieldView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIView.h"

namespace VeskAPI {

// The rebind-phone tab's controls, top to bottom across the tab. Two steps share the rows: the
// safety step shows the code row for the phone bound now ("安全验证") and the button "下一步";
// the new-phone step shows, in the same place, the new number and its code row and the button
// "确认绑定". A notice on what the bound phone is for closes the tab. The page wires the buttons
// and chooses the step. Made in code only, with std::make_shared. Main thread only.
class RebindPhoneView : public VeskPlatform::UIView {
 public:
  // Starts in the safety step.
  explicit RebindPhoneView(VeskPlatform::CGRect frame = {});
  std::string typeName() const override { return "RebindPhoneView"; }

  const std::shared_ptr<TextFieldView>& safeCaptchaView() const { return safeCaptchaView_; }
  const std::shared_ptr<TextFieldView>& phoneView() const { return phoneView_; }
  const std::shared_ptr<TextFieldView>& phoneCaptchaView() const { return phoneCaptchaView_; }
  const std::shared_ptr<CommonButton>& submitBtn() const { return submitBtn_; }
  const std::shared_ptr<VeskPlatform::UILabel>& tipLabel() const { return tipLabel_; }

  // Shows the new-phone step (true) or the safety step (false); typed texts stay.
  void updateStep(bool isVerified);
  void layoutSubviews() override;

 private:
  std::shared_ptr<TextFieldView> safeCaptchaView_;
  std::shared_ptr<TextFieldView> phoneView_;
  std::shared_ptr<TextFieldView> phoneCaptchaView_;
  std::shared_ptr<CommonButton> submitBtn_;
  std::shared_ptr<VeskPlatform::UILabel> tipLabel_;
};

}  // namespace VeskAPI
