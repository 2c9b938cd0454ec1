#pragma once

#include <memory>
#include <string>

#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIView.h"

namespace VeskAPI {

// The two-tab switch at the top of the login container and the user centre: two title buttons
// side by side (left tag 1, right tag 2), a thin grey line under both and a blue bar under the
// selected one. Exactly one button is selected, the left one at first. A tap on a button selects
// it and moves the bar under it at once; owners add their own action to the same buttons to switch
// their pages (both run on a tap) and set the titles. Main thread only.
class SegmentView : public VeskPlatform::UIView {
 public:
  explicit SegmentView(VeskPlatform::CGRect frame = {});
  std::string typeName() const override { return "SegmentView"; }

  const std::shared_ptr<VeskPlatform::UIButton>& leftBtn() const { return leftBtn_; }
  const std::shared_ptr<VeskPlatform::UIButton>& rightBtn() const { return rightBtn_; }
  const std::shared_ptr<VeskPlatform::UIView>& line() const { return line_; }
  const std::shared_ptr<VeskPlatform::UIView>& indexLine() const { return indexLine_; }

  // Selects `button` (one of the two), deselects the other and puts the bar under it.
  void changeIndexWithBtn(VeskPlatform::UIButton& button);

 private:
  void placeIndexLineUnder(const VeskPlatform::UIButton& button);

  std::shared_ptr<VeskPlatform::UIButton> leftBtn_;
  std::shared_ptr<VeskPlatform::UIButton> rightBtn_;
  std::shared_ptr<VeskPlatform::UIView> line_;
  std::shared_ptr<VeskPlatform::UIView> indexLine_;
};

}  // namespace VeskAPI
