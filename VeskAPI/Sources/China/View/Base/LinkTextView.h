#pragma once

#include <memory>
#include <string>

#include "platform/uikit/UIButton.h"
#include "platform/uikit/UITextView.h"
#include "platform/uikit/UIView.h"

namespace VeskAPI {

// The agreement line at the bottom of the China pages: an optional consent box followed by a
// text whose marked words are links. The owner puts an attributed text with link ranges into
// textPack() and then calls setupUI once; a tapped link opens its address outside the game through
// the application (no delegate intercepts it). The box's selected state is the player's consent;
// it starts unselected and each tap flips it. Main thread only.
class LinkTextView : public VeskPlatform::UIView {
 public:
  // Layout kinds for setupUI.
  static constexpr int kTextOnly = 0;
  static constexpr int kWithAgreeBox = 1;

  explicit LinkTextView(VeskPlatform::CGRect frame = {});
  std::string typeName() const override { return "LinkTextView"; }

  // Made on first use, unselected; shown only by setupUI(kWithAgreeBox).
  const std::shared_ptr<VeskPlatform::UIButton>& agreeBtn();
  const std::shared_ptr<VeskPlatform::UITextView>& textPack() const { return textPack_; }

  // kTextOnly: the text fills the view. kWithAgreeBox: the 20 x 20 box at the left, vertically
  // centred, the text beside it. Any other kind does nothing.
  void setupUI(int kind);
  // Flips the consent box.
  void selectAction();

 private:
  std::shared_ptr<VeskPlatform::UIButton> agreeBtn_;
  std::shared_ptr<VeskPlatform::UITextView> textPack_;
};

}  // namespace VeskAPI
