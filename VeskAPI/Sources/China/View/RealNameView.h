#pragma once

#include <memory>
#include <string>

#include "China/View/Base/BaseView.h"
#include "China/View/Base/CommonButton.h"
#include "China/View/Base/LinkTextView.h"
#include "China/View/Base/TextFieldView.h"

namespace VeskAPI {

// The anti-addiction notice of the pages that ask for the player's real name: a text-only line
// whose mention of the regulator's notice links to it. The real-name card and the registration
// card each make their own.
std::shared_ptr<LinkTextView> makeAntiAddictionTipLink();
// The rows of the name ("nameField", "请输入身份证姓名") and of the identity-card number
// ("cardField", "请输入身份证号") on the identity card, shared with the registration card.
std::shared_ptr<TextFieldView> makeNameRow();
std::shared_ptr<TextFieldView> makeCardRow();

// The card of the real-name page, subtitled "实名认证": the notice, the name and identity-number
// rows, a line of policy links, the submit button "提交认证" and the agreement line with its box.
// The page adds nothing to it but wires the back button (rightBtn) and the submit button. The card
// has no close button: the back button and a successful submit are the only ways out.
//
// Make cards with std::make_shared. Main thread only.
class RealNameView : public BaseView {
 public:
  explicit RealNameView(VeskPlatform::CGRect frame = {});
  std::string typeName() const override { return "RealNameView"; }

  const std::shared_ptr<LinkTextView>& tipLink();  // the anti-addiction notice
  const std::shared_ptr<TextFieldView>& nameField() const { return nameField_; }
  const std::shared_ptr<TextFieldView>& cardField() const { return cardField_; }
  // The service agreement, the privacy policy and the children's privacy guide; the addresses
  // are read from the configuration when the line is first made.
  const std::shared_ptr<LinkTextView>& tip2Link();
  const std::shared_ptr<CommonButton>& submitBtn() const { return submitBtn_; }

  // Lays out the subtitle, the back button, the rows and the agreement line.
  void setupSubviews() override;

 private:
  std::shared_ptr<LinkTextView> tipLink_;
  std::shared_ptr<TextFieldView> nameField_;
  std::shared_ptr<TextFieldView> cardField_;
  std::shared_ptr<LinkTextView> tip2Link_;
  std::shared_ptr<CommonButton> submitBtn_;
};

}  // namespace VeskAPI
