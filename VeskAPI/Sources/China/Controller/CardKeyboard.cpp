/*
 * Moves a page's card up for the keyboard and back again, through the card's transform alone, so
 * its constraints stay untouched.
 */
#include "China/Controller/CardKeyboard.h"

#include "platform/uikit/UIKeyboard.h"

namespace VeskAPI {

namespace {
constexpr double kCardMoveSeconds = 0.2;
}  // namespace

void liftCardForKeyboard(const std::shared_ptr<VeskPlatform::UIView>& card,
                         const VeskPlatform::Notification& keyboardWillShow) {
  const double lift = VeskPlatform::UIKeyboard::frameEnd(keyboardWillShow).height / 2;
  VeskPlatform::UIView::animate(kCardMoveSeconds, [card, lift] {
    // The transform is set, not added to: a 300-point keyboard gives -150 however often the
    // notification comes.
    card->transform = VeskPlatform::CGAffineTransform::translation(0, -lift);
  });
}

void restCard(const std::shared_ptr<VeskPlatform::UIView>& card) {
  VeskPlatform::UIView::animate(
      kCardMoveSeconds, [card] { card->transform = VeskPlatform::CGAffineTransform::identity(); });
}

}  // namespace VeskAPI
