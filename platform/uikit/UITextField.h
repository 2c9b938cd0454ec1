#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/AttributedString.h"
#include "VeskPlatform/uikit/UIControl.h"
#include "VeskPlatform/uikit/UIFont.h"
#include "VeskPlatform/uikit/UILabel.h"

namespace VeskPlatform {

class UITextField;

enum class UIKeyboardType { defaultType, asciiCapable, numberPad, phonePad, emailAddress, url };
enum class UITextFieldViewMode { never, whileEditing, unlessEditing, always };

// What a text field asks its owner while the player edits. Every operation has a default body.
class VESKPLATFORM_EXPORT UITextFieldDelegate {
 public:
  virtual ~UITextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(UITextField&) { return true; }
  virtual void textFieldDidBeginEditing(UITextField&) {}
  virtual bool textFieldShouldEndEditing(UITextField&) { return true; }
  virtual void textFieldDidEndEditing(UITextField&) {}
  // The player is about to replace `length` bytes at byte `location` with `replacement` (empty
  // for a deletion). False keeps the text unchanged.
  virtual bool shouldChangeCharacters(UITextField&, std::size_t location, std::size_t length,
                                      const std::string& replacement) {
    return true;
  }
  virtual bool textFieldShouldClear(UITextField&) { return true; }
  virtual bool textFieldShouldReturn(UITextField&) { return true; }
};

// A one-line text input. Setting `text` in code changes it directly (no delegate question, no
// editingChanged, like the real one); the player's keyboard goes through type(), deleteBackward(),
// clear() and pressReturn(), which ask the delegate and report editingChanged. The first field to
// become the first responder raises the keyboard (will-show); the focus moving to another field
// keeps it up; the last one resigning lowers it (will-hide). A secure field
// shows (in snapshots and outlines) one "•" per character, never its text. Main thread only.
class VESKPLATFORM_EXPORT UITextField : public UIControl {
 public:
  using UIControl::UIControl;
  ~UITextField() override;
  std::string typeName() const override { return "UITextField"; }

  const std::string& text() const { return text_; }
  void setText(std::string text) { text_ = std::move(text); }
  // The placeholder shown: the attributed one when set, else the plain one.
  std::string placeholder;
  std::optional<AttributedString> attributedPlaceholder;
  UIFont font = UIFont::systemFont(17);
  UIColor textColor{0, 0, 0, 1};
  NSTextAlignment textAlignment = NSTextAlignment::natural;
  bool secureTextEntry = false;
  UIKeyboardType keyboardType = UIKeyboardType::defaultType;
  UITextFieldViewMode clearButtonMode = UITextFieldViewMode::never;
  // Views at the field's left and right inside its box; shown per their modes. The field owns them
  // (they are laid out at its edges, their own frame sizes kept, centred vertically).
  void setLeftView(std::shared_ptr<UIView> view, UITextFieldViewMode mode = UITextFieldViewMode::always);
  void setRightView(std::shared_ptr<UIView> view,
                    UITextFieldViewMode mode = UITextFieldViewMode::always);
  const std::shared_ptr<UIView>& leftView() const { return leftView_; }
  const std::shared_ptr<UIView>& rightView() const { return rightView_; }

  // The delegate is held weakly.
  void setDelegate(std::weak_ptr<UITextFieldDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<UITextFieldDelegate> delegate() const { return delegate_.lock(); }

  // The player types `characters` one UTF-8 character at a time, each asked of the delegate and
  // appended at the end. Begins editing first when needed. Returns the characters accepted.
  std::size_t type(const std::string& characters);
  // The player deletes the last character (asked of the delegate). True when it went.
  bool deleteBackward();
  // The player taps the clear button (asked of textFieldShouldClear). True when cleared; false
  // too when clearButtonMode does not show the button now.
  bool clear();
  // The player taps the keyboard's return key; returns the delegate's answer.
  bool pressReturn();
  // What the field shows: the text, bullets for a secure field, or nothing.
  std::string displayedText() const;

  bool canBecomeFirstResponder() const override { return isEnabled(); }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  bool isFirstResponder() const override { return editing_; }
  bool isEditing() const { return editing_; }

  void layoutSubviews() override;

 protected:
  void fillSnapshot(ViewSnapshot& node) const override;
  bool resignFocus(bool force) override;

 private:
  bool replace(std::size_t location, std::size_t length, const std::string& replacement);
  std::string text_;
  std::weak_ptr<UITextFieldDelegate> delegate_;
  std::shared_ptr<UIView> leftView_, rightView_;
  UITextFieldViewMode leftViewMode_ = UITextFieldViewMode::never;
  UITextFieldViewMode rightViewMode_ = UITextFieldViewMode::never;
  bool editing_ = false;
};

}  // namespace VeskPlatform
