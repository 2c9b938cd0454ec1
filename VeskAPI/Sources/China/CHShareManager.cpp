/*
 * Turns a share model into a system share sheet, and the way that sheet ends into one outcome for
 * the game. systemShare collects the items, installs the completion handler and presents the
 * sheet, or ends it at once when it cannot be shown. The handler passes the outcome to finished,
 * which calls the delegate if there is one and writes the log either way.
 */
#include "China/CHShareManager.h"

#include "VeskAPI/DaduDIDCallBackDelegate.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/VeskCode.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/uikit/UIActivityViewController.h"

namespace VeskAPI {

namespace {
// Logged as the function name for both outcomes, although the logging happens in finished.
constexpr const char* kFunction = "systemShare(_:_:)";
}  // namespace

CHShareManager& CHShareManager::shared() {
  // Never deleted, so the `this` held by a sheet's handler stays valid however late the sheet
  // ends.
  static CHShareManager* instance = new CHShareManager;
  return *instance;
}

CHShareManager::CHShareManager() : logger_(VeskLogger::defaultLogger()) {}

void CHShareManager::systemShare(
    const CHShareModel& model, const std::shared_ptr<VeskPlatform::UIViewController>& controller) {
  std::vector<VeskPlatform::UIActivityItem> items;
  if (model.text) items.emplace_back(*model.text);
  if (model.url) items.emplace_back(*model.url);
  auto sheet = std::make_shared<VeskPlatform::UIActivityViewController>(std::move(items));
  // Set before the presentation check, because the failure path needs it too. The model is
  // captured by value: the caller's reference may be gone when the player finishes.
  sheet->completionWithItemsHandler =
      [this, model](const std::optional<std::string>&, bool completed,
                    const std::vector<VeskPlatform::UIActivityItem>&,
                    const std::optional<VeskPlatform::UIActivityError>& error) {
        finished(model, completed,
                 error ? std::optional<std::string>(error->localizedDescription) : std::nullopt);
      };
  if (!controller || controller->presentedViewController()) {
    // No controller, or one that already shows a screen (it would ignore the sheet): the share
    // cannot happen, and the game still gets its answer.
    sheet->finishFailed("", {0, "The share sheet cannot be presented"});
    return;
  }
  controller->present(sheet, true);
}

void CHShareManager::finished(const CHShareModel& model, bool completed,
                              const std::optional<std::string>& errorDescription) const {
  // Completion decides alone: an error that comes with completed == true is dropped.
  if (completed) {
    if (auto delegate = sdkDelegate()) delegate->onSocialShareSuccess();
    VeskAPI::info(logger_, "分享成功", nullptr, std::nullopt, __builtin_FILE(), kFunction);
    return;
  }
  VeskAPI::warning(logger_, "分享失败",
                   {{"error-description", errorDescription.value_or("取消分享")},
                    {"url", model.url ? model.url->absoluteString() : std::string()}},
                   std::nullopt, __builtin_FILE(), kFunction);
  // A cancelled share has no error text: the log then says "取消分享", while the game's JSON gets an
  // empty string.
  const std::string result = Util::commonCallbackJson(VeskCode::ShareFailed, "分享失败",
                                                      std::nullopt, errorDescription.value_or(""));
  if (auto delegate = sdkDelegate()) delegate->onSocialShareFailureWithResult(result);
}

}  // namespace VeskAPI
