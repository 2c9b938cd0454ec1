#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/foundation/URL.h"
#include "VeskPlatform/uikit/UIViewController.h"

namespace VeskPlatform {

// An item on the share sheet: a text or an address.
using UIActivityItem = std::variant<std::string, URL>;

// Why a share from the sheet failed.
struct VESKPLATFORM_EXPORT UIActivityError {
  std::int64_t code = 0;
  std::string localizedDescription;
};

// The system share sheet, headless: it keeps the items it was made with and waits, presented,
// until the host plays the player's choice with one of the finish... operations. Each
// of them dismisses the sheet and then runs the completion handler; only the first one counts.
// Main thread only.
class VESKPLATFORM_EXPORT UIActivityViewController : public UIViewController {
 public:
  // (chosen activity type, nothing when cancelled; completed; items the activity returned; error
  // of a failed activity).
  using CompletionWithItemsHandler =
      std::function<void(const std::optional<std::string>& activityType, bool completed,
                         const std::vector<UIActivityItem>& returnedItems,
                         const std::optional<UIActivityError>& activityError)>;

  // Custom activities of the application are not offered by this stand-in.
  explicit UIActivityViewController(std::vector<UIActivityItem> activityItems)
      : activityItems_(std::move(activityItems)) {}
  std::string typeName() const override { return "UIActivityViewController"; }

  const std::vector<UIActivityItem>& activityItems() const { return activityItems_; }
  CompletionWithItemsHandler completionWithItemsHandler;

  // The player shared with the activity `activityType`.
  void finishCompleted(const std::string& activityType,
                       const std::vector<UIActivityItem>& returnedItems = {});
  // The player closed the sheet without choosing an activity.
  void finishCancelled();
  // The chosen activity failed.
  void finishFailed(const std::string& activityType, const UIActivityError& error);
  bool isFinished() const { return finished_; }

 private:
  void finish(const std::optional<std::string>& activityType, bool completed,
              const std::vector<UIActivityItem>& returnedItems,
              const std::optional<UIActivityError>& error);

  std::vector<UIActivityItem> activityItems_;
  bool finished_ = false;
};

}  // namespace VeskPlatform
