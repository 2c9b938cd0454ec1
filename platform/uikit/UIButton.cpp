/*
 * Keeps the titles, title colours and images of a button in one map per kind, keyed by control
 * state, and derives its size and its snapshot from them. The getters by state go through
 * lookUp(), so the fallback to the normal state is decided in one place; what the button shows now
 * is the same lookup with state() passed in.
 */
#include "platform/uikit/UIButton.h"

#include <algorithm>

#include "platform/uikit/SnapshotLook.h"

namespace VeskPlatform {

namespace {
template <typename Map>
std::optional<typename Map::mapped_type> lookUp(const Map& map, UIControlState state) {
  auto it = map.find(state);
  if (it == map.end()) it = map.find(UIControlState::normal);
  if (it == map.end()) return std::nullopt;
  return it->second;
}
// An empty optional removes the state's entry, after which lookUp() gives the normal state's value
// again; for the normal state itself nothing is left.
template <typename Map, typename Value>
void store(Map& map, UIControlState state, std::optional<Value> value) {
  if (value) {
    map[state] = std::move(*value);
  } else {
    map.erase(state);
  }
}
}  // namespace

// An empty title is stored as a value, so a state given "" shows no title instead of falling back
// to the normal one.
void UIButton::setTitle(const std::string& title, UIControlState state) {
  titles_[state] = title;
  setNeedsLayout();
}

void UIButton::setTitleColor(const UIColor& color, UIControlState state) {
  titleColors_[state] = color;
}

void UIButton::setImage(std::optional<UIImage> image, UIControlState state) {
  store(images_, state, std::move(image));
}

void UIButton::setBackgroundImage(std::optional<UIImage> image, UIControlState state) {
  store(backgroundImages_, state, std::move(image));
}

std::optional<std::string> UIButton::title(UIControlState state) const {
  return lookUp(titles_, state);
}
std::optional<UIColor> UIButton::titleColor(UIControlState state) const {
  return lookUp(titleColors_, state);
}
std::optional<UIImage> UIButton::image(UIControlState state) const {
  return lookUp(images_, state);
}
std::optional<UIImage> UIButton::backgroundImage(UIControlState state) const {
  return lookUp(backgroundImages_, state);
}

std::string UIButton::currentTitle() const { return title(state()).value_or(""); }

std::optional<CGSize> UIButton::intrinsicContentSize() const {
  const std::string title = currentTitle();
  CGSize content = titleFont.sizeOfText(title);
  // A title sits with the platform's padding above and below it, as a tappable button does.
  if (!title.empty()) content.height += 2 * kTitleVerticalPadding;
  // The image adds its width, while the height is the larger of the two: a 40 by 18 title with a
  // 20 by 24 image gives 60 by 30 before the insets, as 18 + 12 exceeds 24.
  if (auto img = currentImage()) {
    content.width += img->width;
    content.height = std::max(content.height, img->height);
  }
  return CGSize{content.width + contentEdgeInsets.left + contentEdgeInsets.right,
                content.height + contentEdgeInsets.top + contentEdgeInsets.bottom};
}

void UIButton::fillSnapshot(ViewSnapshot& node) const {
  UIControl::fillSnapshot(node);
  if (auto title = currentTitle(); !title.empty()) {
    // Without a title colour for this state or the normal one, the text is white.
    setSnapshotText(node, std::move(title), titleFont,
                    currentTitleColor().value_or(UIColor{1, 1, 1, 1}), NSTextAlignment::center);
  }
  // The image in front; a background image where there is none.
  auto shown = currentImage();
  if (!shown) shown = currentBackgroundImage();
  if (shown) {
    if (shown->filePath) node.imagePath = *shown->filePath;
    if (shown->fillColor) node.imageColour = snapshotColour(*shown->fillColor);
  }
}

}  // namespace VeskPlatform
