/*
 * Resolves a name in the page shown now and acts on the view found, as a finger would. Name
 * lookups go through shownRoot(), which lays the page out first, and no view is kept between
 * calls, so a name always means the current page. Partner prompts take another path: their
 * callbacks are fetched from PartnerPrompts at each call, while the share sheet is looked for as
 * the presented controller. Results come back as an Outcome.
 */
#include "platform/uikit/PlayerHands.h"

#include <utility>

#include "platform/uikit/SnapshotRenderer.h"
#include "platform/uikit/UIActivityViewController.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/ViewFinder.h"
#include "platform/uikit/ViewOutline.h"
#include "platform/uikit/PartnerPrompts.h"

namespace VeskPlatform {

namespace {

// Depth first: a node's own text comes before its children's, and empty texts leave no entry.
void collectTexts(const ViewSnapshot& node, std::vector<std::string>& texts) {
  if (!node.text.empty()) texts.push_back(node.text);
  for (const auto& child : node.children) collectTexts(child, texts);
}

// The list and the row index of the row that `view` is or lies in; nothing outside a list's rows.
std::optional<std::pair<UITableView*, std::size_t>> rowOf(UIView& view) {
  for (UIView* v = &view; v; v = v->superview()) {
    auto* cell = dynamic_cast<UITableViewCell*>(v);
    if (!cell) continue;
    // The climb goes on past the cell because the table need not be its direct parent. Only the
    // nearest cell and the nearest table above it count.
    for (UIView* up = cell->superview(); up; up = up->superview()) {
      auto* table = dynamic_cast<UITableView*>(up);
      if (!table) continue;
      for (std::size_t row = 0; row < table->numberOfRows(); ++row) {
        // Matched by address: the table must hand out this very cell for a row, otherwise no row
        // is picked.
        if (table->cellForRow(row).get() == cell) return std::make_pair(table, row);
      }
      return std::nullopt;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

const char* PlayerHands::describe(Outcome outcome) {
  switch (outcome) {
    case Outcome::done:
      return "done";
    case Outcome::notShown:
      return "not shown";
    case Outcome::notAControl:
      return "takes no taps";
    case Outcome::disabled:
      return "disabled";
    case Outcome::notATextField:
      return "not a text field";
  }
  return "unknown";
}

PlayerHands::PlayerHands(std::shared_ptr<UIViewController> gameScreen)
    : game_(std::move(gameScreen)) {}

UIViewController& PlayerHands::shownController() const {
  // A presented controller wins over the navigation stack. Only the first child is tried as a
  // navigation controller, and one without a top page falls through to the game's screen.
  if (auto* presented = ViewFinder::presentedOnTop(*game_)) return *presented;
  if (!game_->childViewControllers().empty()) {
    if (auto* navigation =
            dynamic_cast<UINavigationController*>(game_->childViewControllers()[0].get())) {
      if (auto top = navigation->topViewController()) return *top;
    }
  }
  return *game_;
}

std::string PlayerHands::shownPage() const { return shownController().typeName(); }

std::shared_ptr<UIView> PlayerHands::shownRoot() const {
  auto root = ViewFinder::shownRoot(*game_);
  // Pending layout is applied first, so lookups and snapshots work on settled views.
  root->layoutIfNeeded();
  return root;
}

std::vector<std::string> PlayerHands::shownTexts() const {
  std::vector<std::string> texts;
  collectTexts(shownRoot()->snapshot(), texts);
  return texts;
}

std::string PlayerHands::outline() const { return VeskPlatform::outline(shownRoot()->snapshot()); }

bool PlayerHands::sees(const std::string& name) const {
  return ViewFinder::byName(shownRoot(), name) != nullptr;
}

std::string PlayerHands::kindOf(const std::string& name) const {
  const auto view = ViewFinder::byName(shownRoot(), name);
  return view ? view->typeName() : std::string();
}

bool PlayerHands::isSecureField(const std::string& name) const {
  auto field = std::dynamic_pointer_cast<UITextField>(ViewFinder::byName(shownRoot(), name));
  return field && field->secureTextEntry;
}

PlayerHands::Outcome PlayerHands::tap(const std::string& name) {
  const auto view = ViewFinder::byName(shownRoot(), name);
  if (!view) return Outcome::notShown;
  // Controls are tried before rows, so a button inside a list row takes the tap itself and the row
  // is not selected. A refused tap ends as disabled, without falling back to the row.
  if (auto control = std::dynamic_pointer_cast<UIControl>(view)) {
    return control->tap() ? Outcome::done : Outcome::disabled;
  }
  if (const auto row = rowOf(*view)) {
    row->first->selectRow(row->second);
    return Outcome::done;
  }
  return Outcome::notAControl;
}

PlayerHands::Outcome PlayerHands::type(const std::string& name, const std::string& text) {
  const auto view = ViewFinder::byName(shownRoot(), name);
  if (!view) return Outcome::notShown;
  auto field = std::dynamic_pointer_cast<UITextField>(view);
  if (!field) return Outcome::notATextField;
  field->type(text);
  return Outcome::done;
}

bool PlayerHands::shareDialogShown() const {
  const auto prompt = PartnerPrompts::shareDialog();
  return prompt.shown && prompt.shown();
}

PlayerHands::Outcome PlayerHands::answerShareDialog(bool post) {
  const auto prompt = PartnerPrompts::shareDialog();
  // The functions are empty until a kit hands them over, and calling an empty std::function
  // throws, hence the test before the call.
  if (!prompt.shown || !prompt.shown()) return Outcome::notShown;
  // The id uses the next number, but posts_ moves only once the answer is accepted. With posts_ at
  // 2 the id is "player-post-3"; if refused, the next post uses 3 again. Cancelling passes an
  // empty id and counts nothing.
  const std::string postId = post ? "player-post-" + std::to_string(posts_ + 1) : std::string();
  if (!prompt.answer(post, postId)) return Outcome::notShown;
  if (post) ++posts_;
  return Outcome::done;
}

PlayerHands::Outcome PlayerHands::answerShareSheet(const std::optional<std::string>& activityType) {
  auto* sheet = dynamic_cast<UIActivityViewController*>(ViewFinder::presentedOnTop(*game_));
  // A finished sheet can still be found as the presented controller; it counts as not shown, so it
  // is not answered twice.
  if (!sheet || sheet->isFinished()) return Outcome::notShown;
  if (activityType) {
    sheet->finishCompleted(*activityType);
  } else {
    sheet->finishCancelled();
  }
  return Outcome::done;
}

bool PlayerHands::carrierLoginPressed() const {
  const auto prompt = PartnerPrompts::carrierLogin();
  return prompt.pressed && prompt.pressed();
}

PlayerHands::Outcome PlayerHands::answerCarrierLogin(const std::string& token) {
  const auto prompt = PartnerPrompts::carrierLogin();
  if (!prompt.pressed || !prompt.pressed()) return Outcome::notShown;
  // The login may end between the two calls; a false answer then reads as not shown.
  return prompt.answer(token) ? Outcome::done : Outcome::notShown;
}

bool PlayerHands::drawScreen(const std::string& path, double scale, std::string* error) const {
  return renderPng(game_->snapshot(), path, scale, error);
}

}  // namespace VeskPlatform
