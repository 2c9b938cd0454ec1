#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

namespace VeskPlatform {

// Finds views of a page for tests and demo scripts. Searches go depth first, back to front (the
// order of subviews), and skip hidden views and their subtrees unless `includeHidden`.
class VESKPLATFORM_EXPORT ViewFinder {
 public:
  // The view tree a controller shows on top now: the view of the last controller presented by it
  // or by a controller it shows (children, a navigation controller's top page), else its own view
  // (which holds its children's and its top page's).
  static std::shared_ptr<UIView> shownRoot(UIViewController& controller);
  // The controller whose view shownRoot gives when it is a presented one: the last controller
  // presented by `controller` or by one it shows; null when none presents anything.
  static UIViewController* presentedOnTop(UIViewController& controller);

  static std::shared_ptr<UIView> byIdentifier(const std::shared_ptr<UIView>& root,
                                              const std::string& identifier,
                                              bool includeHidden = false);
  // A view showing exactly `text`: a label's text, a button's current title, a text field's text
  // or placeholder, a text view's text.
  static std::shared_ptr<UIView> byText(const std::shared_ptr<UIView>& root,
                                        const std::string& text, bool includeHidden = false);
  // The visible text of one view as byText reads it (empty for views without text).
  static std::string textOf(const UIView& view);
  // By identifier first, then by text: how a script names a control.
  static std::shared_ptr<UIView> byName(const std::shared_ptr<UIView>& root, const std::string& name,
                                        bool includeHidden = false);

  template <typename T>
  static std::shared_ptr<T> firstOfKind(const std::shared_ptr<UIView>& root,
                                        bool includeHidden = false) {
    for (const auto& view : all(root, includeHidden)) {
      if (auto typed = std::dynamic_pointer_cast<T>(view)) return typed;
    }
    return nullptr;
  }
  template <typename T>
  static std::vector<std::shared_ptr<T>> allOfKind(const std::shared_ptr<UIView>& root,
                                                   bool includeHidden = false) {
    std::vector<std::shared_ptr<T>> out;
    for (const auto& view : all(root, includeHidden)) {
      if (auto typed = std::dynamic_pointer_cast<T>(view)) out.push_back(std::move(typed));
    }
    return out;
  }
  // Every view of the subtree (root first), in search order.
  static std::vector<std::shared_ptr<UIView>> all(const std::shared_ptr<UIView>& root,
                                                  bool includeHidden = false);
};

}  // namespace VeskPlatform
