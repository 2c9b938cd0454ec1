#pragma once

#include <memory>
#include <string>

#include "China/View/Base/BaseView.h"
#include "China/View/Base/CommonButton.h"
#include "China/View/Base/TextFieldView.h"

namespace VeskAPI {

// The card of the pages that ask for an account, its verification code and a new password typed
// twice (registration, forgotten password): under the subtitle and the back button, four input
// rows and a submit button, with the agreement line at the bottom. The card holds no logic: its
// page sets the subtitle and the account placeholder, wires the back, code and submit buttons and
// reads the rows. Both password rows hide what is typed into them.
//
// Make cards with std::make_shared. Main thread only.
class AccountCodePasswordView : public BaseView {
 public:
  explicit AccountCodePasswordView(VeskPlatform::CGRect frame = {});
  std::string typeName() const override { return "AccountCodePasswordView"; }

  const std::shared_ptr<TextFieldView>& accountField();  // no placeholder of its own
  const std::shared_ptr<TextFieldView>& codeField();     // with the code button and count-down
  const std::shared_ptr<TextFieldView>& pwdField();
  const std::shared_ptr<TextFieldView>& pwdField2();
  const std::shared_ptr<CommonButton>& submitBtn();  // "确定提交"

  // Adds the subtitle, the back button, the rows, the submit button and the agreement line.
  void setupSubviews() override;

 private:
  std::shared_ptr<TextFieldView> accountField_;
  std::shared_ptr<TextFieldView> codeField_;
  std::shared_ptr<TextFieldView> pwdField_;
  std::shared_ptr<TextFieldView> pwdField2_;
  std::shared_ptr<CommonButton> submitBtn_;
};

}  // namespace VeskAPI
