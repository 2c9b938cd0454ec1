#pragma once

#include <memory>
#include <string>

#include "China/View/AccountCodePasswordView.h"
#include "China/View/Base/LinkTextView.h"
#include "China/View/Base/TextFieldView.h"

namespace VeskAPI {

// Whether the registration card asks for the real name itself: in the portrait layout with phone
// binding off. Otherwise the real-name page (or the phone-binding page) comes after it.
bool registPageHasIdentityRows();

// The card of the registration page: the account, code and password rows of
// AccountCodePasswordView, the account asking for a phone number, or for a phone number or an
// e-mail address when the configuration allows e-mail registration. When the card asks for the
// real name itself, the anti-addiction notice and the name and identity-number rows follow the
// repeat-password row, and the submit button moves below them.
//
// Make cards with std::make_shared. Main thread only.
class RegistView : public AccountCodePasswordView {
 public:
  explicit RegistView(VeskPlatform::CGRect frame = {});
  std::string typeName() const override { return "RegistView"; }

  const std::shared_ptr<LinkTextView>& tipLink();  // the anti-addiction notice
  const std::shared_ptr<TextFieldView>& nameField();
  const std::shared_ptr<TextFieldView>& cardField();

  // Adds the notice and the two identity rows under the repeat-password row.
  void layoutIdentityRows();
  // Whether the card was made with the identity rows (registPageHasIdentityRows() then).
  bool hasIdentityRows() const { return hasIdentityRows_; }

 private:
  bool hasIdentityRows_ = false;
  std::shared_ptr<LinkTextView> tipLink_;
  std::shared_ptr<TextFieldView> nameField_;
  std::shared_ptr<TextFieldView> cardField_;
};

}  // namespace VeskAPI
