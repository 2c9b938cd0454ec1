/*
 * Shows a read-only, centred text, optionally beside a consent box whose selected flag holds the
 * player's answer. The constructor adds the text without constraints, so its place is settled only
 * when setupUI picks a layout. The box is created lazily by agreeBtn() and joins the view only in
 * the layout that shows it.
 */
#include "China/View/Base/LinkTextView.h"

#include "VeskAPI/UtilDevice.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;

LinkTextView::LinkTextView(VeskPlatform::CGRect frame)
    : UIView(frame), textPack_(std::make_shared<VeskPlatform::UITextView>()) {
  textPack_->accessibilityIdentifier = "textPack";
  textPack_->userInteractionEnabled = true;
  textPack_->editable = false;
  textPack_->contentOffset = {0, 3};
  textPack_->textAlignment = VeskPlatform::NSTextAlignment::center;
  textPack_->backgroundColor = VeskPlatform::UIColor{1, 1, 1, 1};
  addSubview(textPack_);
}

const std::shared_ptr<VeskPlatform::UIButton>& LinkTextView::agreeBtn() {
  if (!agreeBtn_) {
    agreeBtn_ = std::make_shared<VeskPlatform::UIButton>();
    agreeBtn_->accessibilityIdentifier = "agreeBtn";
    agreeBtn_->setImage(Util::getImage("DaduDIDResource.bundle", "china_login_unselected"));
    agreeBtn_->setImage(Util::getImage("DaduDIDResource.bundle", "china_login_selected"),
                        VeskPlatform::UIControlState::selected);
    // The box flips itself, so a box kept after its line is gone still works on its own.
    agreeBtn_->addAction(VeskPlatform::UIControlEvent::touchUpInside,
                         [](VeskPlatform::UIControl& box) { box.setSelected(!box.isSelected()); });
  }
  return agreeBtn_;
}

void LinkTextView::setupUI(int kind) {
  if (kind == kTextOnly) {
    textPack_->remakeConstraints([](ConstraintMaker& make) { make.edges().equalToSuperview(); });
  } else if (kind == kWithAgreeBox) {
    const auto& box = agreeBtn();
    // The superview check lets setupUI run again without adding the box twice.
    if (box->superview() != this) addSubview(box);
    box->remakeConstraints([](ConstraintMaker& make) {
      make.attributes({LayoutAttribute::left, LayoutAttribute::centerY}).equalToSuperview();
      make.size(20, 20);
    });
    // Remaking drops the constraints of an earlier kind; otherwise the text would stay pinned to
    // the view's left edge as well as to the box.
    textPack_->remakeConstraints([&](ConstraintMaker& make) {
      make.left().equalTo(box->anchor(LayoutAttribute::right));
      make.attributes({LayoutAttribute::top, LayoutAttribute::bottom, LayoutAttribute::right})
          .equalToSuperview();
    });
  } else {
    return;
  }
  setNeedsLayout();
}

// Flips the box from code, as a tap would. If no box exists yet, this creates one unselected and
// leaves it selected.
void LinkTextView::selectAction() {
  const auto& box = agreeBtn();
  box->setSelected(!box->isSelected());
}

}  // namespace VeskAPI
