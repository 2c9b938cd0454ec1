#pragma once

namespace VeskAPI {

// The kinds of input row: a plain field, one with a drop-down arrow (account choosers), one with
// an eye (passwords) and one with a verification-code button.
enum class TextFieldType { normal, select, password, code };

}  // namespace VeskAPI
