#pragma once

#include <memory>
#include <string>

#include "China/View/Base/BaseView.h"
#include "China/View/Base/CommonButton.h"
#include "China/View/Base/LinkTextView.h"
#include "China/View/Base/TextFieldView.h"
#include "platform/uikit/UILabel.h"

namespace VeskAPI {

// The card of the phone-binding page, subtitled "安全验证": a short security notice, the phone and
// code rows, an explanation whose one link leads to the account portal, and the submit button.
// The page adds the back button and wires the buttons. The card has no close button, version label
// or agreement line.
//
// Make cards with std::make_shared. Main thread only.
class BindPhoneView : public BaseView {
 public:
  explicit BindPhoneView(VeskPlatform::CGRect frame = {});
  std::string typeName() const override { return "BindPhoneView"; }

  const std::shared_ptr<VeskPlatform::UILabel>& topTipLabel();  // the security notice
  const std::shared_ptr<TextFieldView>& phoneField();
  const std::shared_ptr<TextFieldView>& codeField();  // with the code button and count-down
  const std::shared_ptr<LinkTextView>& linkView();    // the explanation, without consent box
  const std::shared_ptr<CommonButton>& submitBtn();   // "提交信息"

  // Adds the subtitle and the controls under it, one column spanning the content view.
  void setupSubviews() override;
  // The notice wraps at the content view's width.
  void layoutSubviews() override;

 private:
  std::shared_ptr<VeskPlatform::UILabel> topTipLabel_;
  std::shared_ptr<TextFieldView> phoneField_;
  std::shared_ptr<TextFieldView> codeField_;
  std::shared_ptr<LinkTextView> linkView_;
  std::shared_ptr<CommonButton> submitBtn_;
};

}  // namespace VeskAPI
