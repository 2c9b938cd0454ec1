#include "China/View/Base/HistoryListView.h"

#include <cstdint>
#include <optional>
#include <string>

#include "China/CHAccountService.h"
#include "China/View/Base/PageColors.h"
#include "VeskAPI/UtilDevice.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;
using VeskPlatform::UITableView;
using VeskPlatform::UITableViewCell;

namespace {

const VeskPlatform::UIColor kWhite{1, 1, 1, 1};

// The history entry at `index` as it is now, or nothing past its end.
std::shared_ptr<CHUserModel> historyEntry(std::size_t index) {
  return CHAccountService::shared().historyUser(index);
}

}  // namespace

class HistoryListView::Rows : public VeskPlatform::UITableViewDataSource,
                              public VeskPlatform::UITableViewDelegate {
 public:
  explicit Rows(HistoryListView& list) : list_(list) {}
  std::size_t numberOfRows(UITableView&) override {
    return CHAccountService::shared().historyUserCount();
  }
  std::shared_ptr<UITableViewCell> cellForRow(UITableView&, std::size_t row) override {
    return list_.cellForRow(row);
  }
  void didSelectRow(UITableView&, std::size_t row) override { list_.didSelectRow(row); }
  HistoryListView& list() const { return list_; }

 private:
  HistoryListView& list_;  // owns this object
};

HistoryListView::HistoryListView(VeskPlatform::CGRect frame)
    : UIView(frame),
      rows_(std::make_shared<Rows>(*this)),
      tableview_(std::make_shared<UITableView>()) {
  tableview_->rowHeight = 35;
  tableview_->backgroundColor = kWhite;
  tableview_->setDataSource(rows_);
  tableview_->setDelegate(rows_);
  addSubview(tableview_);
  tableview_->makeConstraints([](ConstraintMaker& make) { make.edges().equalToSuperview(); });
}

HistoryListView::~HistoryListView() = default;

std::shared_ptr<UITableViewCell> HistoryListView::cellForRow(std::size_t row) {
  auto cell = std::make_shared<UITableViewCell>(UITableViewCell::Style::defaultStyle, "cell");
  // Named by their place in the list, so a script (or an assistive tool) can pick or delete the
  // entry at a row: "historyRow.2", "historyRow.2.deleteBtn".
  const std::string name = "historyRow." + std::to_string(row);
  cell->accessibilityIdentifier = name;
  const auto& content = cell->contentView();
  content->backgroundColor = kWhite;
  const auto entry = historyEntry(row);
  if (!entry) return cell;  // past the end: an empty row rather than a read out of bounds

  const auto& label = cell->textLabel();
  label->setText(entry->passportID());
  label->textColor = kTextColor();
  label->font = VeskPlatform::UIFont::boldSystemFont(14);

  auto button = std::make_shared<VeskPlatform::UIButton>();
  button->accessibilityIdentifier = name + ".deleteBtn";
  button->tag = static_cast<std::int64_t>(row);
  button->setImage(deleteImage());
  button->imageContentMode = VeskPlatform::UIViewContentMode::scaleAspectFit;
  // The button reaches the list through the table's row source, held weakly: a cell kept after
  // the list is gone does nothing.
  const std::weak_ptr<Rows> rows = rows_;
  button->addAction(VeskPlatform::UIControlEvent::touchUpInside,
                    [rows](VeskPlatform::UIControl& sender) {
                      const auto source = rows.lock();
                      auto* tapped = dynamic_cast<VeskPlatform::UIButton*>(&sender);
                      if (source && tapped) source->list().deleteUserWithBtn(*tapped);
                    });
  content->addSubview(button);
  button->makeConstraints([](ConstraintMaker& make) {
    make.centerY().equalToSuperview();
    make.right().equalToSuperview().offset(-10);
    make.size(35, 35);
  });
  return cell;
}

const std::optional<VeskPlatform::UIImage>& HistoryListView::deleteImage() {
  if (!deleteImage_) deleteImage_ = Util::getImage("DaduDIDResource.bundle", "china_login_close");
  return *deleteImage_;
}

void HistoryListView::didSelectRow(std::size_t row) {
  const auto owner = delegate.lock();
  if (owner && historyEntry(row)) owner->didSelectRowAtIndexWithIndex(row);
}

void HistoryListView::deleteUserWithBtn(VeskPlatform::UIButton& button) {
  const auto owner = delegate.lock();
  if (!owner || button.tag < 0) return;
  const auto row = static_cast<std::size_t>(button.tag);
  if (historyEntry(row)) owner->deleteOneAtIndexWithIndex(row);
}

}  // namespace VeskAPI
