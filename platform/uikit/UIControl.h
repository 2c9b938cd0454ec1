#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/UIView.h"

namespace VeskPlatform {

// The events a control reports to its targets.
enum class UIControlEvent {
  touchDown,
  touchUpInside,
  valueChanged,
  editingDidBegin,
  editingChanged,
  editingDidEnd,
};

// The state a control shows: normal, or highlighted, disabled or selected (disabled first when
// several apply, then selected, then highlighted).
enum class UIControlState { normal, highlighted, disabled, selected };

// A view the player acts on. Each event has a list of actions run in the order they were added;
// sendActions(event) plays the event, which is how a host taps (PlayerHands, a demo script). A
// disabled or hidden control, or one with user interaction off, ignores the taps of tap() but still
// runs sendActions() when called directly (like the real one). Main thread only.
class VESKPLATFORM_EXPORT UIControl : public UIView {
 public:
  using Action = std::function<void(UIControl& sender)>;
  using ActionId = std::uint64_t;

  using UIView::UIView;
  std::string typeName() const override { return "UIControl"; }

  ActionId addAction(UIControlEvent event, Action action);
  // The target is held weakly: once it is gone the action does nothing.
  template <typename Target, typename Sender>
  ActionId addTarget(const std::weak_ptr<Target>& target, void (Target::*method)(Sender&),
                     UIControlEvent event) {
    return addAction(event, [target, method](UIControl& sender) {
      if (auto strong = target.lock()) {
        if (auto* typed = dynamic_cast<Sender*>(&sender)) ((*strong).*method)(*typed);
      }
    });
  }
  void removeAction(ActionId id);
  void removeAllActions(UIControlEvent event);
  std::size_t actionCount(UIControlEvent event) const;

  void sendActions(UIControlEvent event);
  // A player's tap: touch down, then touch up inside, when the control takes touches (enabled,
  // interaction on, visible). True when it did.
  bool tap();

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected) { selected_ = selected; }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
  UIControlState state() const;

 protected:
  void fillSnapshot(ViewSnapshot& node) const override;

 private:
  struct Entry {
    ActionId id;
    UIControlEvent event;
    Action action;
  };
  std::vector<Entry> actions_;
  ActionId nextId_ = 1;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
};

}  // namespace VeskPlatform
