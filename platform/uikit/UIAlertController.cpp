/*
 * Builds the alert's view as a dimmed root covering the screen with a white card in its centre,
 * and lets the alert be answered once. The view is made from the stored title, message and actions
 * when it loads, and built again for each action added afterwards. A touch on a button and a
 * host's call both end in tapAction(), which finds the action by title, dismisses the alert and
 * runs the handler.
 */
#include "platform/uikit/UIAlertController.h"

#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"

namespace VeskPlatform {

namespace {
constexpr double kCardWidth = 270;
constexpr double kButtonHeight = 44;
}  // namespace

void UIAlertController::loadView() {
  auto root = std::make_shared<UIView>(UIScreen::mainBounds());
  root->resizesWithSuperview = true;
  root->backgroundColor = UIColor{0, 0, 0, 0.4};
  setView(std::move(root));
  // rebuild() starts from view(), so the root must be in place first.
  rebuild();
}

void UIAlertController::addAction(Action action) {
  actions_.push_back(std::move(action));
  if (isViewLoaded()) rebuild();
}

// The card: title, message, then one button per action, stacked, centred on the screen.
void UIAlertController::rebuild() {
  auto root = view();
  // A copy, since removing a view changes the root's own list during the loop.
  const auto old = root->subviews();
  for (const auto& v : old) v->removeFromSuperview();
  auto card = std::make_shared<UIView>();
  card->accessibilityIdentifier = "alert";
  card->backgroundColor = UIColor{1, 1, 1, 1};
  card->cornerRadius = 13;
  root->addSubview(card);

  double y = 20;
  auto addLabel = [&](const std::string& text, UIFont font) {
    if (text.empty()) return;
    auto label = std::make_shared<UILabel>();
    label->setText(text);
    label->font = font;
    label->numberOfLines = 0;
    label->textAlignment = NSTextAlignment::center;
    const auto size = font.sizeOfText(text, 0, kCardWidth - 32);
    label->setFrame({16, y, kCardWidth - 32, size.height});
    y += size.height + 8;
    card->addSubview(label);
  };
  addLabel(title_, UIFont::boldSystemFont(17));
  addLabel(message_, UIFont::systemFont(13));
  y += 12;
  // The buttons belong to this controller's view, so a strong reference in their actions would
  // form a cycle and keep the alert alive.
  std::weak_ptr<UIViewController> weakSelf = weak_from_this();
  for (const auto& action : actions_) {
    auto button = std::make_shared<UIButton>();
    button->setTitle(action.title);
    button->setTitleColor(action.style == ActionStyle::destructive ? UIColor{1, 0.23, 0.19, 1}
                                                                  : UIColor{0, 0.48, 1, 1});
    button->titleFont = action.style == ActionStyle::cancel ? UIFont::boldSystemFont(17)
                                                            : UIFont::systemFont(17);
    button->setEnabled(action.enabled);
    button->setFrame({0, y, kCardWidth, kButtonHeight});
    const std::string title = action.title;
    button->addAction(UIControlEvent::touchUpInside, [weakSelf, title](UIControl&) {
      if (auto self = std::static_pointer_cast<UIAlertController>(weakSelf.lock())) {
        self->tapAction(title);
      }
    });
    card->addSubview(button);
    y += kButtonHeight;
  }
  // By now y is the card's full height: with texts 21 and 16 points high and two buttons, 20 + 29
  // + 24 + 12 + 88 = 173.
  card->makeConstraints([&](ConstraintMaker& make) {
    make.center().equalToSuperview();
    make.size(kCardWidth, y);
  });
}

bool UIAlertController::tapAction(const std::string& title) {
  if (answered_) return false;
  for (const auto& action : actions_) {
    if (action.title != title || !action.enabled) continue;
    // Set before dismissing, so a tap made from the handler returns false.
    answered_ = true;
    auto keep = weak_from_this().lock();
    const Action chosen = action;  // the handler may change the alert
    if (presentingViewController()) dismiss(true);
    if (chosen.handler) chosen.handler(chosen);
    return true;
  }
  return false;
}

}  // namespace VeskPlatform
