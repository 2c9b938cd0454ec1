#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "China/View/Base/HistoryListViewDelegate.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIView.h"

namespace VeskAPI {

// The drop-down list of remembered accounts under the account field of the China account pages:
// one 35-point row per entry of the account service's history, newest first, each showing the
// passport id and a delete button. The rows are read afresh from the history whenever the table
// asks (the list keeps no copy and never changes the history or reloads itself): the owning page,
// its delegate, removes an entry and reloads tableview() or hides the list.
//
// The table makes the rows the player can see (a stored history may hold many more entries than
// fit on the screen), and the delete image is read once for all of them.
//
// Rows are bounds-checked against the history as it is at the moment of the tap: a row or delete
// button left over from before the history shrank (the page has not reloaded yet) reports nothing,
// and a cell asked for past the end is empty. Main thread only.
class HistoryListView : public VeskPlatform::UIView {
 public:
  explicit HistoryListView(VeskPlatform::CGRect frame = {});
  ~HistoryListView() override;
  std::string typeName() const override { return "HistoryListView"; }

  // Held weakly; none at creation. Without one, taps do nothing.
  std::weak_ptr<HistoryListViewDelegate> delegate;

  const std::shared_ptr<VeskPlatform::UITableView>& tableview() const { return tableview_; }

  // The delete button `button` of a row was tapped: reports its tag as the row.
  void deleteUserWithBtn(VeskPlatform::UIButton& button);

 private:
  class Rows;
  void didSelectRow(std::size_t row);
  std::shared_ptr<VeskPlatform::UITableViewCell> cellForRow(std::size_t row);
  // The delete buttons' image, read from the resource bundle at the first row made and shared by
  // every row after it.
  const std::optional<VeskPlatform::UIImage>& deleteImage();

  // The table's data source and delegate (the table holds them weakly; this list is their only
  // owner, so they go with it).
  std::shared_ptr<Rows> rows_;
  std::shared_ptr<VeskPlatform::UITableView> tableview_;
  std::optional<std::optional<VeskPlatform::UIImage>> deleteImage_;  // outer: read yet
};

}  // namespace VeskAPI
