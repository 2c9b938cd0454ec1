#pragma once

#include <memory>
#include <string>

#include "China/View/Base/BaseView.h"
#include "China/View/Base/CommonButton.h"
#include "China/View/Base/LinkTextView.h"
#include "China/View/Base/TextFieldView.h"
#include "platform/uikit/UILabel.h"

namespace VeskAPI {

// The card of the one-click password page: the account's number (masked by the page), the
// password row, the button that logs in with that number, the agreement line with its consent
// box, a separator and the button to the other login ways. The page adds the close button and the
// version label and wires the buttons.
//
// Make cards with std::make_shared. Main thread only.
class OneClickPwdLoginView : public BaseView {
 public:
  explicit OneClickPwdLoginView(VeskPlatform::CGRect frame = {});
  std::string typeName() const override { return "OneClickPwdLoginView"; }

  const std::shared_ptr<VeskPlatform::UILabel>& phoneLabel() const { return phoneLabel_; }
  const std::shared_ptr<CommonButton>& loginBtn() const { return loginBtn_; }  // primary
  const std::shared_ptr<TextFieldView>& pwdView() const { return pwdView_; }
  const std::shared_ptr<LinkTextView>& linkView() const { return linkView_; }
  const std::shared_ptr<VeskPlatform::UIView>& line() const { return line_; }
  const std::shared_ptr<CommonButton>& otherLogin() const { return otherLogin_; }  // secondary

  // Adds the controls to the content view, one column spanning it.
  void setupSubviews() override;

 private:
  std::shared_ptr<VeskPlatform::UILabel> phoneLabel_;
  std::shared_ptr<CommonButton> loginBtn_;
  std::shared_ptr<TextFieldView> pwdView_;
  std::shared_ptr<LinkTextView> linkView_;
  std::shared_ptr<VeskPlatform::UIView> line_;
  std::shared_ptr<CommonButton> otherLogin_;
};

}  // namespace VeskAPI
