/*
 * Builds one configured input row in a single call, so that a page gets the field's script name,
 * keyboard and placeholder set together.
 */
#include "China/View/Base/InputRow.h"

namespace VeskAPI {

std::shared_ptr<TextFieldView> makeInputRow(TextFieldType type, const std::string& name,
                                            const std::string& placeholder,
                                            VeskPlatform::UIKeyboardType keyboard,
                                            const std::string& btnTitle) {
  auto row = std::make_shared<TextFieldView>(type, btnTitle);
  row->textField()->accessibilityIdentifier = name;
  row->textField()->keyboardType = keyboard;
  row->setPlaceholder(placeholder);
  // Other kinds must not reach codeBtn(), which would create a button that is never added to the
  // row.
  if (type == TextFieldType::code) row->codeBtn()->accessibilityIdentifier = name + ".codeBtn";
  return row;
}

}  // namespace VeskAPI
