/*
 * Keeps a control's actions in one list in the order added and runs those of an event when it is
 * sent. tap() first checks whether the control takes touches, then sends the two touch events
 * through sendActions(), as a direct call would. The enabled, selected and highlighted flags
 * combine into the one state shown.
 */
#include "platform/uikit/UIControl.h"

#include <algorithm>

namespace VeskPlatform {

UIControl::ActionId UIControl::addAction(UIControlEvent event, Action action) {
  const auto id = nextId_++;
  // An empty action is not stored, since calling an empty std::function throws; its id is used up
  // all the same, and removeAction() with it finds nothing.
  if (action) actions_.push_back(Entry{id, event, std::move(action)});
  return id;
}

void UIControl::removeAction(ActionId id) {
  actions_.erase(std::remove_if(actions_.begin(), actions_.end(),
                                [id](const Entry& e) { return e.id == id; }),
                 actions_.end());
}

void UIControl::removeAllActions(UIControlEvent event) {
  actions_.erase(std::remove_if(actions_.begin(), actions_.end(),
                                [event](const Entry& e) { return e.event == event; }),
                 actions_.end());
}

std::size_t UIControl::actionCount(UIControlEvent event) const {
  return static_cast<std::size_t>(std::count_if(
      actions_.begin(), actions_.end(), [event](const Entry& e) { return e.event == event; }));
}

void UIControl::sendActions(UIControlEvent event) {
  // An action may close the page that owns this control: keep the control alive, and run the
  // actions registered when the event began (an action may add or remove others).
  auto keep = weak_from_this().lock();
  std::vector<Action> toRun;
  for (const auto& e : actions_) {
    if (e.event == event) toRun.push_back(e.action);
  }
  for (auto& action : toRun) action(*this);
}

bool UIControl::tap() {
  if (!isEnabled() || !userInteractionEnabled || !isVisible()) return false;
  // Interaction switched off on any ancestor blocks the tap too.
  for (const UIView* v = superview(); v; v = v->superview()) {
    if (!v->userInteractionEnabled) return false;
  }
  auto keep = weak_from_this().lock();
  // The checks are not repeated between the two events, so a touchDown action that disables the
  // control does not stop touchUpInside.
  sendActions(UIControlEvent::touchDown);
  sendActions(UIControlEvent::touchUpInside);
  return true;
}

UIControlState UIControl::state() const {
  if (!enabled_) return UIControlState::disabled;
  if (selected_) return UIControlState::selected;
  if (highlighted_) return UIControlState::highlighted;
  return UIControlState::normal;
}

void UIControl::fillSnapshot(ViewSnapshot& node) const {
  UIView::fillSnapshot(node);
  node.enabled = enabled_;
  node.selected = selected_;
}

}  // namespace VeskPlatform
