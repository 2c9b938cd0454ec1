#pragma once

#include <memory>
#include <optional>
#include <string>

#include "China/View/Base/TextFieldType.h"
#include "platform/foundation/Timer.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIView.h"

namespace VeskAPI {

// The input row of the China pages: a grey rounded box holding a text field and, by kind, a
// verification-code button or a small image button at the right. The owning page decides what
// the buttons do; the row owns the look, the layout and the code button's 60-second count-down.
//
// Count-down: the page starts it (startCountDown) once the server has accepted a code request.
// The button then reads "59秒" at once, one second less every second, disabled, and one second
// after "1秒" shows its title again and can be tapped: it is disabled for 59 seconds. The ticks
// come from a repeating one-second timer on the main queue's clock; it is made on first use,
// paused (not removed) between count-downs, holds the row weakly and is invalidated with the row,
// so a row that is gone is never touched by it.
//
// Make rows with std::make_shared (the timer refers to the row through it). Main thread only.
class TextFieldView : public VeskPlatform::UIView {
 public:
  static constexpr int kCountDownSeconds = 60;

  // A bare row: the field is added without constraints; no button.
  explicit TextFieldView(VeskPlatform::CGRect frame = {});
  // A row of the given kind, laid out. `btnTitle` is the code button's idle title (kind code only).
  explicit TextFieldView(TextFieldType type, std::string btnTitle = "获取验证码");
  ~TextFieldView() override;
  std::string typeName() const override { return "TextFieldView"; }

  const std::shared_ptr<VeskPlatform::UITextField>& textField() const { return textField_; }
  // Made on first use: the code button (blue and enabled when idle, grey and disabled while
  // counting) and the right image button (no action of its own: the page adds it).
  const std::shared_ptr<VeskPlatform::UIButton>& codeBtn();
  const std::shared_ptr<VeskPlatform::UIButton>& rightBtn();
  // Made and scheduled on first use, first tick one second later.
  const std::shared_ptr<VeskPlatform::Timer>& timer();

  // Seconds left of the count-down; 60 whenever none runs.
  int count() const { return count_; }
  const std::string& btnTitle() const { return btnTitle_; }

  const std::optional<std::string>& placeholder() const { return placeholder_; }
  // A text is shown in the hint colour, bold 14 points; nothing clears the placeholder.
  void setPlaceholder(std::optional<std::string> placeholder);

  // Starts the count-down: the next tick comes at once. Started again while counting, it goes on
  // from the current count.
  void startCountDown();
  // One tick of the count-down.
  void updateCounting();

 private:
  void tick(VeskPlatform::Timer& timer);

  std::shared_ptr<VeskPlatform::UITextField> textField_;
  std::shared_ptr<VeskPlatform::UIButton> codeBtn_;
  std::shared_ptr<VeskPlatform::UIButton> rightBtn_;
  std::shared_ptr<VeskPlatform::Timer> timer_;
  int count_ = kCountDownSeconds;
  std::optional<std::string> placeholder_;
  std::string btnTitle_ = "获取验证码";
};

}  // namespace VeskAPI
