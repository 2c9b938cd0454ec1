#include "platform/uikit/UITableView.h"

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
  for (auto& cell : cells_) cell->removeFromSuperview();
  cells_.clear();
  heights_.clear();
  selected_.reset();
  auto keep = weak_from_this().lock();
  auto source = dataSource_.lock();
  if (!source) return;
  const auto rows = source->numberOfRows(*this);
  auto delegate = delegate_.lock();
  for (std::size_t row = 0; row < rows; ++row) {
    auto cell = source->cellForRow(*this, row);
    if (!cell) cell = std::make_shared<UITableViewCell>();  // like an empty row, never a crash
    double height = rowHeight;
    if (delegate) height = delegate->heightForRow(*this, row).value_or(rowHeight);
    cells_.push_back(cell);
    heights_.push_back(height);
    addSubview(cell);
  }
  layoutSubviews();
}

std::shared_ptr<UITableViewCell> UITableView::cellForRow(std::size_t row) const {
  return row < cells_.size() ? cells_[row] : nullptr;
}

bool UITableView::selectRow(std::size_t row) {
  if (!loaded_) reloadData();
  if (row >= cells_.size()) return false;
  auto keep = weak_from_this().lock();
  if (selected_ && *selected_ < cells_.size()) cells_[*selected_]->setSelected(false);
  selected_ = row;
  cells_[row]->setSelected(true);
  if (auto delegate = delegate_.lock()) delegate->didSelectRow(*this, row);
  return true;
}

void UITableView::deselectRow(std::size_t row) {
  if (row < cells_.size()) cells_[row]->setSelected(false);
  if (selected_ == row) selected_.reset();
}

double UITableView::contentHeight() const {
  double total = 0;
  for (double h : heights_) total += h;
  return total;
}

void UITableView::layoutSubviews() {
  if (!loaded_) {
    reloadData();  // reloadData lays the rows out
    return;
  }
  double y = 0;
  const double width = bounds().width;
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    cells_[i]->setFrame({0, y, width, heights_[i]});
    y += heights_[i];
  }
}

}  // namespace VeskPlatform
