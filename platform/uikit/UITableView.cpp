#include "platform/uikit/UITableView.h"

#include <algorithm>
#include <limits>

namespace VeskPlatform {

UITableViewCell::UITableViewCell(Style style, std::string reuseIdentifier)
    : reuseIdentifier_(std::move(reuseIdentifier)),
      contentView_(std::make_shared<UIView>()),
      textLabel_(std::make_shared<UILabel>()),
      imageView_(std::make_shared<UIImageView>()) {
  (void)style;
  backgroundColor = UIColor{1, 1, 1, 1};
  contentView_->resizesWithSuperview = true;
  addSubview(contentView_);
  contentView_->addSubview(imageView_);
  contentView_->addSubview(textLabel_);
}

void UITableViewCell::layoutSubviews() {
  // Default cell: an image at the left when there is one, then the text, both centred vertically.
  const auto b = bounds();
  double x = 15;
  if (imageView_->image) {
    const auto size = *imageView_->intrinsicContentSize();
    imageView_->setFrame({x, (b.height - size.height) / 2, size.width, size.height});
    x += size.width + 15;
  } else {
    imageView_->setFrame({x, 0, 0, 0});
  }
  textLabel_->setFrame({x, 0, std::max(0.0, b.width - x - 15), b.height});
}

void UITableViewCell::fillSnapshot(ViewSnapshot& node) const {
  UIView::fillSnapshot(node);
  node.selected = selected_;
}

void UITableView::reloadData() {
  loaded_ = true;
  for (auto& entry : cells_) entry.second->removeFromSuperview();
  cells_.clear();
  heights_.clear();
  offsets_.assign(1, 0.0);
  selected_.reset();
  auto keep = weak_from_this().lock();
  auto source = dataSource_.lock();
  if (source) {
    const auto rows = source->numberOfRows(*this);
    auto delegate = delegate_.lock();
    heights_.reserve(rows);
    offsets_.reserve(rows + 1);
    for (std::size_t row = 0; row < rows; ++row) {
      double height = rowHeight;
      if (delegate) height = delegate->heightForRow(*this, row).value_or(rowHeight);
      heights_.push_back(std::max(0.0, height));
      offsets_.push_back(offsets_.back() + heights_.back());
    }
  }
  layoutSubviews();
}

std::shared_ptr<UITableViewCell> UITableView::cellForRow(std::size_t row) const {
  const auto it = cells_.find(row);
  return it != cells_.end() ? it->second : nullptr;
}

bool UITableView::selectRow(std::size_t row) {
  if (!loaded_) reloadData();
  if (row >= heights_.size()) return false;
  auto keep = weak_from_this().lock();
  if (selected_) {
    if (auto cell = cellForRow(*selected_)) cell->setSelected(false);
  }
  selected_ = row;
  if (auto cell = cellForRow(row)) cell->setSelected(true);
  if (auto delegate = delegate_.lock()) delegate->didSelectRow(*this, row);
  return true;
}

void UITableView::deselectRow(std::size_t row) {
  if (auto cell = cellForRow(row)) cell->setSelected(false);
  if (selected_ == row) selected_.reset();
}

CGRect UITableView::rowFrame(std::size_t row) const {
  return {0, offsets_[row], bounds().width, heights_[row]};
}

std::optional<std::pair<double, double>> UITableView::visibleSpan() const {
  if (!isVisible()) return std::nullopt;
  // The chain from the root down to this table, each view placed in the root's coordinates as a
  // snapshot places it (root = offset + scale * local); rows only need the vertical axis.
  std::vector<const UIView*> chain;
  for (const UIView* v = this; v; v = v->superview()) chain.push_back(v);
  double oy = 0, sy = 1;
  double top = -std::numeric_limits<double>::infinity();
  double bottom = std::numeric_limits<double>::infinity();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const UIView& view = **it;
    const CGRect frame = it == chain.rbegin() ? view.bounds() : view.frame();
    const auto& t = view.transform;
    oy += sy * (frame.y + frame.height / 2 + t.translateY - frame.height / 2 * t.scaleY);
    sy *= t.scaleY;
    // What lies outside the root is off the screen; a clipping view hides what leaves it; the
    // table's own bounds end its rows.
    if (it == chain.rbegin() || view.clipsToBounds || &view == this) {
      const double a = oy, b = oy + frame.height * sy;
      top = std::max(top, std::min(a, b));
      bottom = std::min(bottom, std::max(a, b));
    }
  }
  if (!(sy > 0) || !(bottom > top)) return std::nullopt;
  return std::make_pair((top - oy) / sy, (bottom - oy) / sy);
}

void UITableView::makeVisibleCells() {
  const auto span = visibleSpan();
  if (!span || heights_.empty()) return;
  auto source = dataSource_.lock();
  if (!source) return;
  // The first row that ends below the span's top, then every row that starts above its bottom.
  const auto first = std::upper_bound(offsets_.begin() + 1, offsets_.end(), span->first);
  for (auto row = static_cast<std::size_t>(first - (offsets_.begin() + 1));
       row < heights_.size() && offsets_[row] < span->second; ++row) {
    if (cells_.count(row) || heights_[row] <= 0) continue;
    auto cell = source->cellForRow(*this, row);
    if (!cell) cell = std::make_shared<UITableViewCell>();  // like an empty row, never a crash
    cell->setSelected(selected_ == row);
    cells_.emplace(row, cell);
    addSubview(cell);
  }
}

void UITableView::layoutSubviews() {
  if (!loaded_) {
    reloadData();  // reloadData lays the rows out
    return;
  }
  auto keep = weak_from_this().lock();
  makeVisibleCells();
  for (auto& entry : cells_) entry.second->setFrame(rowFrame(entry.first));
}

}  // namespace VeskPlatform
