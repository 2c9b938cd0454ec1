#pragma once

#include <memory>
#include <string>

#include "China/View/Base/TextFieldView.h"
#include "platform/uikit/UITextField.h"

namespace VeskAPI {

// An input row of the given kind whose text field is named `name` (and its code button, on a code
// row, `name` + ".codeBtn") for tests and scripts, with its placeholder and keyboard. `btnTitle`
// is the code button's idle title. Main thread only.
std::shared_ptr<TextFieldView> makeInputRow(TextFieldType type, const std::string& name,
                                            const std::string& placeholder,
                                            VeskPlatform::UIKeyboardType keyboard,
                                            const std::string& btnTitle = "获取验证码");

}  // namespace VeskAPI
