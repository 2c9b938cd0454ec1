/*
 * Ends a presented share sheet once: the three public operations turn a completed, cancelled or
 * failed share into arguments for finish(), which dismisses the sheet and then calls the handler.
 */
#include "platform/uikit/UIActivityViewController.h"

namespace VeskPlatform {

void UIActivityViewController::finishCompleted(const std::string& activityType,
                                               const std::vector<UIActivityItem>& returnedItems) {
  finish(activityType, true, returnedItems, std::nullopt);
}

void UIActivityViewController::finishCancelled() { finish(std::nullopt, false, {}, std::nullopt); }

void UIActivityViewController::finishFailed(const std::string& activityType,
                                            const UIActivityError& error) {
  finish(activityType, false, {}, error);
}

void UIActivityViewController::finish(const std::optional<std::string>& activityType,
                                      bool completed,
                                      const std::vector<UIActivityItem>& returnedItems,
                                      const std::optional<UIActivityError>& error) {
  // A second result is dropped, also one played from inside dismiss() or the handler, because the
  // flag is set before either runs.
  if (finished_) return;
  finished_ = true;
  // The presenter may hold the last reference; keep the sheet alive until the handler is done.
  auto keep = weak_from_this().lock();
  if (presentingViewController()) dismiss(true);
  // The handler is moved out and the member cleared, so the finished sheet no longer holds what it
  // captured.
  auto handler = std::move(completionWithItemsHandler);
  completionWithItemsHandler = nullptr;
  if (handler) handler(activityType, completed, returnedItems, error);
}

}  // namespace VeskPlatform
