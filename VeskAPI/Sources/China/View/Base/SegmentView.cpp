#include "China/View/Base/SegmentView.h"

#include "China/View/Base/PageColors.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAnchor;
using VeskPlatform::LayoutAttribute;
using VeskPlatform::UIButton;
using VeskPlatform::UIControlState;

namespace {

std::shared_ptr<UIButton> tabButton(VeskPlatform::CGRect frame, int tag) {
  auto button = std::make_shared<UIButton>(frame);
  button->setTitleColor(kTextColor());
  button->setTitleColor(kThemeColor(), UIControlState::selected);
  button->tag = tag;
  button->titleFont = VeskPlatform::UIFont::boldSystemFont(15);
  return button;
}

// The switch's horizontal centre, whichever view the switch is.
LayoutAnchor centreOfSwitch() { return LayoutAnchor{{}, LayoutAttribute::centerX, true}; }

}  // namespace

SegmentView::SegmentView(VeskPlatform::CGRect frame)
    : UIView(frame),
      leftBtn_(tabButton({}, 1)),
      rightBtn_(tabButton({0, 0, 100, 30}, 2)),
      line_(std::make_shared<UIView>()),
      indexLine_(std::make_shared<UIView>()) {
  // Named as the pages that show a switch name it (their field segmentView) and the button.
  leftBtn_->accessibilityIdentifier = "segmentView.leftBtn";
  rightBtn_->accessibilityIdentifier = "segmentView.rightBtn";
  leftBtn_->setSelected(true);
  line_->backgroundColor = kLineColor();
  indexLine_->backgroundColor = kThemeColor();
  addSubview(leftBtn_);
  addSubview(rightBtn_);
  addSubview(line_);
  addSubview(indexLine_);

  leftBtn_->makeConstraints([](ConstraintMaker& make) {
    make.attributes({LayoutAttribute::left, LayoutAttribute::top, LayoutAttribute::bottom})
        .equalToSuperview();
    make.right().equalTo(centreOfSwitch());
  });
  rightBtn_->makeConstraints([](ConstraintMaker& make) {
    make.attributes({LayoutAttribute::right, LayoutAttribute::top, LayoutAttribute::bottom})
        .equalToSuperview();
    make.left().equalTo(centreOfSwitch());
  });
  line_->makeConstraints([](ConstraintMaker& make) {
    make.attributes({LayoutAttribute::left, LayoutAttribute::bottom, LayoutAttribute::right})
        .equalToSuperview();
    make.height().equalTo(0.5);
  });
  placeIndexLineUnder(*leftBtn_);

  // The buttons reach the switch through their superview link, which the switch clears when it
  // goes: a button kept by someone else never calls into a switch that is gone.
  for (const auto& button : {leftBtn_, rightBtn_}) {
    button->addAction(VeskPlatform::UIControlEvent::touchUpInside,
                      [](VeskPlatform::UIControl& sender) {
                        auto* segment = dynamic_cast<SegmentView*>(sender.superview());
                        auto* tapped = dynamic_cast<UIButton*>(&sender);
                        if (segment && tapped) segment->changeIndexWithBtn(*tapped);
                      });
  }
}

void SegmentView::changeIndexWithBtn(UIButton& button) {
  const bool left = &button == leftBtn_.get();
  if (!left && &button != rightBtn_.get()) return;  // not one of the switch's buttons
  button.setSelected(true);
  (left ? rightBtn_ : leftBtn_)->setSelected(false);
  placeIndexLineUnder(button);
}

void SegmentView::placeIndexLineUnder(const UIButton& button) {
  indexLine_->remakeConstraints([&](ConstraintMaker& make) {
    make.left().equalTo(button.anchor(LayoutAttribute::left));
    make.right().equalTo(button.anchor(LayoutAttribute::right));
    make.bottom().equalToSuperview();
    make.height().equalTo(2);
  });
  setNeedsLayout();
}

}  // namespace VeskAPI
