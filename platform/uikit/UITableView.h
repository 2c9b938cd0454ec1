#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/UIImageView.h"
#include "VeskPlatform/uikit/UILabel.h"
#include "VeskPlatform/uikit/UIView.h"

namespace VeskPlatform {

class UITableView;

// A row of a table: a view with a content view, a text label and an image view in it.
class VESKPLATFORM_EXPORT UITableViewCell : public UIView {
 public:
  enum class Style { defaultStyle, subtitle };
  explicit UITableViewCell(Style style = Style::defaultStyle, std::string reuseIdentifier = {});
  std::string typeName() const override { return "UITableViewCell"; }

  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  // Made with the cell; views added by the owner go into contentView.
  const std::shared_ptr<UIView>& contentView() const { return contentView_; }
  const std::shared_ptr<UILabel>& textLabel() const { return textLabel_; }
  const std::shared_ptr<UIImageView>& imageView() const { return imageView_; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected) { selected_ = selected; }

  void layoutSubviews() override;

 protected:
  void fillSnapshot(ViewSnapshot& node) const override;

 private:
  std::string reuseIdentifier_;
  std::shared_ptr<UIView> contentView_;
  std::shared_ptr<UILabel> textLabel_;
  std::shared_ptr<UIImageView> imageView_;
  bool selected_ = false;
};

// Where the rows come from (one section in this stand-in; row indexes from 0).
class VESKPLATFORM_EXPORT UITableViewDataSource {
 public:
  virtual ~UITableViewDataSource() = default;
  virtual std::size_t numberOfRows(UITableView& table) = 0;
  virtual std::shared_ptr<UITableViewCell> cellForRow(UITableView& table, std::size_t row) = 0;
};

// What the table tells its owner and asks of it. Every operation has a default body.
class VESKPLATFORM_EXPORT UITableViewDelegate {
 public:
  virtual ~UITableViewDelegate() = default;
  // Nothing: the table's rowHeight.
  virtual std::optional<double> heightForRow(UITableView&, std::size_t) { return std::nullopt; }
  virtual void didSelectRow(UITableView&, std::size_t) {}
};

// A vertical list of rows. reloadData() asks the data source for the row count and the delegate
// for each row's height, and forgets the cells it had; the cells themselves are asked for (a cell
// per row, never reused) only for the rows the player can see: those whose frames meet the table's
// bounds as far as the screen shows them (the root view's bounds and those of every ancestor that
// clips to its bounds, with the ancestors' transforms). A hidden table makes no cells. Each layout
// pass makes the cells of rows that came into view; a cell once made stays until the next
// reloadData(). Rows are stacked from the top, each as wide as the table.
// The data source and delegate are held weakly. Main thread only.
class VESKPLATFORM_EXPORT UITableView : public UIView {
 public:
  using UIView::UIView;
  std::string typeName() const override { return "UITableView"; }

  void setDataSource(std::weak_ptr<UITableViewDataSource> source) { dataSource_ = std::move(source); }
  void setDelegate(std::weak_ptr<UITableViewDelegate> delegate) { delegate_ = std::move(delegate); }
  double rowHeight = 44;
  bool showsVerticalScrollIndicator = true;

  void reloadData();
  std::size_t numberOfRows() const { return heights_.size(); }
  // The cell shown at `row`; null for a row out of sight (no cell made for it) or past the end.
  std::shared_ptr<UITableViewCell> cellForRow(std::size_t row) const;
  // The player taps row `row`: marks it selected and tells the delegate. False past the end.
  bool selectRow(std::size_t row);
  std::optional<std::size_t> indexOfSelectedRow() const { return selected_; }
  void deselectRow(std::size_t row);
  // Sum of the row heights.
  double contentHeight() const { return offsets_.empty() ? 0 : offsets_.back(); }

  void layoutSubviews() override;

 private:
  // The part of the table's bounds the screen shows, as a vertical range of its own coordinates.
  std::optional<std::pair<double, double>> visibleSpan() const;
  void makeVisibleCells();
  CGRect rowFrame(std::size_t row) const;

  std::weak_ptr<UITableViewDataSource> dataSource_;
  std::weak_ptr<UITableViewDelegate> delegate_;
  std::map<std::size_t, std::shared_ptr<UITableViewCell>> cells_;  // by row: the rows made so far
  std::vector<double> heights_;                                    // one per row
  std::vector<double> offsets_;  // top of each row, then the content height
  std::optional<std::size_t> selected_;
  bool loaded_ = false;
};

}  // namespace VeskPlatform
