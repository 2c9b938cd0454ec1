/*
 * Edits a line of UTF-8 text on behalf of the player and tracks which single field has the
 * keyboard focus. Typing and deleting go through replace(), which asks the delegate first and then
 * reports editingChanged. Focus changes run through becomeFirstResponder() and resignFocus(),
 * which share the file-wide focus pointer and the hand-over flag to decide whether the keyboard
 * moves. Snapshots show the displayed text, fitted between the visible side views.
 */
#include "platform/uikit/UITextField.h"

#include <algorithm>

#include "platform/uikit/SnapshotLook.h"
#include "platform/uikit/UIKeyboard.h"

namespace VeskPlatform {

namespace {
// The field that holds the keyboard focus; it clears this when it resigns or is destroyed.
UITextField* focused = nullptr;
// Set while the focus moves from one field to another: the keyboard stays up.
bool handingOver = false;

// Byte length of the UTF-8 character starting with `lead`.
std::size_t characterLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;  // a stray byte counts alone
}

// Steps from lead byte to lead byte, so "a€" (1 + 3 bytes) counts as 2.
std::size_t characterCount(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += characterLength(text[i])) ++n;
  return n;
}

bool shown(UITextFieldViewMode mode, bool editing) {
  switch (mode) {
    case UITextFieldViewMode::always: return true;
    case UITextFieldViewMode::whileEditing: return editing;
    case UITextFieldViewMode::unlessEditing: return !editing;
    default: return false;
  }
}
}  // namespace

UITextField::~UITextField() {
  // Without this the focus pointer would dangle. The delegate is not asked or told here.
  if (focused == this) {
    focused = nullptr;
    UIKeyboard::hide();
  }
}

void UITextField::setLeftView(std::shared_ptr<UIView> view, UITextFieldViewMode mode) {
  if (leftView_) leftView_->removeFromSuperview();
  leftView_ = std::move(view);
  leftViewMode_ = mode;
  if (leftView_) addSubview(leftView_);
  setNeedsLayout();
}

void UITextField::setRightView(std::shared_ptr<UIView> view, UITextFieldViewMode mode) {
  if (rightView_) rightView_->removeFromSuperview();
  rightView_ = std::move(view);
  rightViewMode_ = mode;
  if (rightView_) addSubview(rightView_);
  setNeedsLayout();
}

void UITextField::layoutSubviews() {
  const auto b = bounds();
  if (leftView_) {
    auto f = leftView_->frame();
    leftView_->setFrame({0, (b.height - f.height) / 2, f.width, f.height});
    leftView_->hidden = !shown(leftViewMode_, editing_);
  }
  if (rightView_) {
    auto f = rightView_->frame();
    rightView_->setFrame({b.width - f.width, (b.height - f.height) / 2, f.width, f.height});
    rightView_->hidden = !shown(rightViewMode_, editing_);
  }
}

bool UITextField::becomeFirstResponder() {
  if (editing_) return true;
  if (!canBecomeFirstResponder()) return false;
  // Keeps a shared-owned field alive if a callback drops its last other owner.
  auto keep = weak_from_this().lock();
  if (auto d = delegate(); d && !d->textFieldShouldBeginEditing(*this)) return false;
  if (focused && focused != this) {
    // The old field ends its editing fully before this one begins, but skips hide(); the show()
    // below then finds the keyboard up and posts nothing. If the old field refuses, it keeps the
    // focus and this one stays idle.
    handingOver = true;
    const bool released = focused->resignFirstResponder();
    handingOver = false;
    if (!released) return false;
  }
  editing_ = true;
  focused = this;
  UIKeyboard::show();
  if (auto d = delegate()) d->textFieldDidBeginEditing(*this);
  sendActions(UIControlEvent::editingDidBegin);
  return true;
}

bool UITextField::resignFirstResponder() { return resignFocus(false); }

// `force` skips only the delegate's veto; the did-end call and editingDidEnd still go out.
bool UITextField::resignFocus(bool force) {
  if (!editing_) return true;
  auto keep = weak_from_this().lock();
  if (!force) {
    if (auto d = delegate(); d && !d->textFieldShouldEndEditing(*this)) return false;
  }
  // Cleared before the callbacks, so a nested resign returns at once.
  editing_ = false;
  if (focused == this) focused = nullptr;
  if (!handingOver) UIKeyboard::hide();
  if (auto d = delegate()) d->textFieldDidEndEditing(*this);
  sendActions(UIControlEvent::editingDidEnd);
  return true;
}

// Offsets are in bytes, and `location` must not exceed the text's size or std::string::replace
// throws.
bool UITextField::replace(std::size_t location, std::size_t length, const std::string& replacement) {
  if (auto d = delegate(); d && !d->shouldChangeCharacters(*this, location, length, replacement)) {
    return false;
  }
  text_.replace(location, length, replacement);
  sendActions(UIControlEvent::editingChanged);
  return true;
}

std::size_t UITextField::type(const std::string& characters) {
  if (!editing_ && !becomeFirstResponder()) return 0;
  auto keep = weak_from_this().lock();
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < characters.size();) {
    // A sequence cut off at the end of the input, such as two bytes after a lead that announces
    // three, is passed on as one shorter character.
    const auto n = std::min(characterLength(characters[i]), characters.size() - i);
    // The end is read anew for each character, since a callback may have changed the text. A
    // refused character is skipped and the rest are still tried.
    if (replace(text_.size(), 0, characters.substr(i, n))) ++accepted;
    i += n;
  }
  return accepted;
}

bool UITextField::deleteBackward() {
  if (text_.empty()) return false;
  // Backs up over continuation bytes to the lead byte: for "a€" start goes 3, 2, 1, and three
  // bytes are removed.
  std::size_t start = text_.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80) --start;
  return replace(start, text_.size() - start, "");
}

// Asks textFieldShouldClear only, not shouldChangeCharacters, and reports editingChanged even when
// the text was already empty.
bool UITextField::clear() {
  if (!shown(clearButtonMode, editing_)) return false;  // no clear button to tap
  if (auto d = delegate(); d && !d->textFieldShouldClear(*this)) return false;
  text_.clear();
  sendActions(UIControlEvent::editingChanged);
  return true;
}

// Only reports the answer: the text and the focus are left as they are.
bool UITextField::pressReturn() {
  auto d = delegate();
  return d ? d->textFieldShouldReturn(*this) : true;
}

std::string UITextField::displayedText() const {
  if (!secureTextEntry) return text_;
  std::string bullets;
  for (std::size_t i = characterCount(text_); i > 0; --i) bullets += "\xE2\x80\xA2";  // •
  return bullets;
}

void UITextField::fillSnapshot(ViewSnapshot& node) const {
  UIControl::fillSnapshot(node);
  setSnapshotText(node, displayedText(), font, textColor, textAlignment);
  if (text_.empty()) {
    node.placeholder = attributedPlaceholder ? attributedPlaceholder->string : placeholder;
  }
  // The text sits between the side views that are shown, as the field's editing area does.
  const auto box = bounds();
  // With a width of 200, a 30-point left view and a 20-point right view, the text gets x 30 and
  // width 150. Clamping `right` to at least `left` keeps the width from going negative when the
  // side views overlap.
  double left = 0, right = box.width;
  if (leftView_ && !leftView_->hidden) left = std::clamp(leftView_->frame().maxX(), 0.0, box.width);
  if (rightView_ && !rightView_->hidden)
    right = std::clamp(rightView_->frame().minX(), left, box.width);
  if (left > 0 || right < box.width)
    node.textFrame = ViewSnapshot::Rect{left, 0, right - left, box.height};
}

}  // namespace VeskPlatform
