/*
 * Extends the account, code and password card for registration. The base constructor runs first;
 * this one then picks the account placeholder from the configuration and, if the predicate allows,
 * inserts the identity rows above the submit button.
 */
#include "China/View/RegistView.h"

#include "China/Controller/BaseController.h"
#include "China/View/ColumnLayout.h"
#include "China/View/RealNameView.h"
#include "VeskAPI/ConfigModel.h"

namespace VeskAPI {

using VeskPlatform::LayoutAttribute;

// Without a configuration, phone binding counts as off, so a portrait card gets the rows.
bool registPageHasIdentityRows() {
  const auto config = configModel();
  return !isLandscapeLayout() && !(config && config->enable_bind_phone);
}

RegistView::RegistView(VeskPlatform::CGRect frame) : AccountCodePasswordView(frame) {
  const auto config = configModel();
  accountField()->setPlaceholder(config && config->enable_email_register ? "请输入手机号或邮箱"
                                                                         : "请输入手机号");
  if (registPageHasIdentityRows()) layoutIdentityRows();
}

// Calling this on a card without identity rows still makes a line, but one that is in no
// superview; hasIdentityRows() tells the cases apart.
const std::shared_ptr<LinkTextView>& RegistView::tipLink() {
  if (!tipLink_) tipLink_ = makeAntiAddictionTipLink();
  return tipLink_;
}

const std::shared_ptr<TextFieldView>& RegistView::nameField() {
  if (!nameField_) nameField_ = makeNameRow();
  return nameField_;
}

const std::shared_ptr<TextFieldView>& RegistView::cardField() {
  if (!cardField_) cardField_ = makeCardRow();
  return cardField_;
}

void RegistView::layoutIdentityRows() {
  hasIdentityRows_ = true;
  // The submit button is listed again so that layoutColumn replaces its old constraints. Below the
  // repeat-password row, the notice takes 0 to 60, the name 60 to 95, the number 105 to 140 and
  // the button 150 to 185.
  layoutColumn(*contentView(),
               {{tipLink(), pwdField2()->anchor(LayoutAttribute::bottom), 0, 60},
                {nameField(), tipLink()->anchor(LayoutAttribute::bottom), 0, 35},
                {cardField(), nameField()->anchor(LayoutAttribute::bottom), 10, 35},
                {submitBtn(), cardField()->anchor(LayoutAttribute::bottom), 10, 35}});
}

}  // namespace VeskAPI
