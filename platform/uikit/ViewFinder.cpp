/*
 * Works out which controller is presented on top and searches a view tree by identifier, text or
 * type. The searches run over the flat list made by all(), so they share its order and its rule
 * for hidden views, and a lookup by identifier or text returns the first match. lastPresented()
 * visits controllers in the same order in which UIViewController collects presentations for a
 * snapshot.
 */
#include "platform/uikit/ViewFinder.h"

#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UITextView.h"

namespace VeskPlatform {

namespace {
// The last controller presented by `controller` or by one it shows (its children, a navigation
// controller's top page), followed up its own presentations; null when none presents anything.
UIViewController* lastPresented(UIViewController& controller) {
  UIViewController* found = nullptr;
  std::vector<std::shared_ptr<UIViewController>> shown = controller.childViewControllers();
  if (auto* nav = dynamic_cast<UINavigationController*>(&controller)) {
    if (auto top = nav->topViewController()) shown.insert(shown.begin(), top);
  }
  for (const auto& c : shown) {
    if (auto* inner = lastPresented(*c)) found = inner;
  }
  // The controller's own presentation replaces anything found among its children, and one further
  // up that chain replaces it in turn. If a child presents X and this controller presents Y, the
  // result is Y.
  if (auto presented = controller.presentedViewController()) {
    found = presented.get();
    if (auto* above = lastPresented(*presented)) found = above;
  }
  return found;
}
}  // namespace

UIViewController* ViewFinder::presentedOnTop(UIViewController& controller) {
  return lastPresented(controller);
}

std::shared_ptr<UIView> ViewFinder::shownRoot(UIViewController& controller) {
  auto* top = lastPresented(controller);
  return top ? top->view() : controller.view();
}

std::vector<std::shared_ptr<UIView>> ViewFinder::all(const std::shared_ptr<UIView>& root,
                                                     bool includeHidden) {
  std::vector<std::shared_ptr<UIView>> out;
  if (!root) return out;
  std::vector<std::shared_ptr<UIView>> stack{root};
  while (!stack.empty()) {
    auto view = std::move(stack.back());
    stack.pop_back();
    // Checked before the subviews are pushed, so a skipped view takes its whole subtree with it,
    // and a hidden root gives an empty list. Only the view's own alpha counts, not the product
    // with its ancestors'.
    if (!includeHidden && (view->hidden || view->alpha <= 0.01)) continue;
    const auto& subviews = view->subviews();
    // Pushed in reverse because the stack pops the last one first: for subviews [a, b], a and its
    // subtree come out before b.
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) stack.push_back(*it);
    out.push_back(std::move(view));
  }
  return out;
}

std::string ViewFinder::textOf(const UIView& view) {
  if (auto* button = dynamic_cast<const UIButton*>(&view)) return button->currentTitle();
  if (auto* label = dynamic_cast<const UILabel*>(&view)) return label->text();
  if (auto* field = dynamic_cast<const UITextField*>(&view)) return field->displayedText();
  if (auto* text = dynamic_cast<const UITextView*>(&view)) return text->text();
  return {};
}

std::shared_ptr<UIView> ViewFinder::byIdentifier(const std::shared_ptr<UIView>& root,
                                                 const std::string& identifier,
                                                 bool includeHidden) {
  if (identifier.empty()) return nullptr;
  for (const auto& view : all(root, includeHidden)) {
    if (view->accessibilityIdentifier == identifier) return view;
  }
  return nullptr;
}

std::shared_ptr<UIView> ViewFinder::byText(const std::shared_ptr<UIView>& root,
                                           const std::string& text, bool includeHidden) {
  // Empty text would match the first view without any text, as textOf() returns an empty string
  // for it.
  if (text.empty()) return nullptr;
  for (const auto& view : all(root, includeHidden)) {
    if (textOf(*view) == text) return view;
    if (auto* field = dynamic_cast<const UITextField*>(view.get())) {
      // An attributed placeholder takes precedence over the plain one, and either matches only
      // while the field holds no text.
      const auto& shown = field->attributedPlaceholder ? field->attributedPlaceholder->string
                                                       : field->placeholder;
      if (field->text().empty() && shown == text) return view;
    }
  }
  return nullptr;
}

std::shared_ptr<UIView> ViewFinder::byName(const std::shared_ptr<UIView>& root,
                                           const std::string& name, bool includeHidden) {
  // An identifier match anywhere in the tree beats a text match that comes earlier in search
  // order.
  if (auto view = byIdentifier(root, name, includeHidden)) return view;
  return byText(root, name, includeHidden);
}

}  // namespace VeskPlatform
