/*
 * Lays out a short word between two thin lines purely through constraints set in the constructor.
 * The label is pinned to the centre and both lines end at its edges, so the lines take up whatever
 * width the owner gives beyond the label.
 */
#include "China/View/Base/OrLine.h"

#include <memory>

#include "China/View/Base/PageColors.h"
#include "platform/uikit/UILabel.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;

OrLine::OrLine(VeskPlatform::CGRect frame) : UIView(frame) {
  auto label = std::make_shared<VeskPlatform::UILabel>();
  label->setText("or");
  label->textColor = kHintColor();
  label->font = VeskPlatform::UIFont::systemFont(10);
  label->textAlignment = VeskPlatform::NSTextAlignment::center;
  auto leftLine = std::make_shared<UIView>();
  leftLine->backgroundColor = kLineColor();
  auto rightLine = std::make_shared<UIView>();
  rightLine->backgroundColor = kLineColor();
  addSubview(label);
  addSubview(leftLine);
  addSubview(rightLine);

  // The fixed width decides where the lines stop: in a 300-point view the centred label spans 140
  // to 160, which leaves 140 points for each line.
  label->makeConstraints([](ConstraintMaker& make) {
    make.attributes({LayoutAttribute::top, LayoutAttribute::bottom, LayoutAttribute::centerX})
        .equalToSuperview();
    make.width().equalTo(20);
  });
  leftLine->makeConstraints([&](ConstraintMaker& make) {
    make.attributes({LayoutAttribute::left, LayoutAttribute::centerY}).equalToSuperview();
    make.height().equalTo(0.5);
    make.right().equalTo(label->anchor(LayoutAttribute::left));
  });
  rightLine->makeConstraints([&](ConstraintMaker& make) {
    make.attributes({LayoutAttribute::right, LayoutAttribute::centerY}).equalToSuperview();
    make.height().equalTo(0.5);
    make.left().equalTo(label->anchor(LayoutAttribute::right));
  });
}

}  // namespace VeskAPI
