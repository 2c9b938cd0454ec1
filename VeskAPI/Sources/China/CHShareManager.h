#pragma once

#include <memory>

#include "China/CHShareModel.h"
#include "platform/logging/Logger.h"
#include "platform/uikit/UIViewController.h"

namespace VeskAPI {

// Shows the system share sheet for the China flavour and reports its outcome to the game's
// delegate. One process-wide instance; main thread only.
class CHShareManager {
 public:
  static CHShareManager& shared();

  // Presents a share sheet holding the model's text (when present, also when empty) and then its
  // address (when present) on `controller`. When the player finishes the sheet the game receives
  // onSocialShareSuccess, or onSocialShareFailureWithResult with VeskCode::ShareFailed for a
  // cancelled or failed share; the outcome is logged.
  void systemShare(const CHShareModel& model,
                   const std::shared_ptr<VeskPlatform::UIViewController>& controller);

  const VeskPlatform::Logger& logger() const { return logger_; }

 private:
  CHShareManager();
  void finished(const CHShareModel& model, bool completed,
                const std::optional<std::string>& errorDescription) const;

  VeskPlatform::Logger logger_;
};

}  // namespace VeskAPI
