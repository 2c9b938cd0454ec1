#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "VeskAPI/RouterManager.h"
#include "VeskAPI/VeskCode.h"
#include "platform/kits/FacebookShareKit.h"

namespace VeskShare {

// The share module of the Global flavour: shares a link or a photo through the Facebook share
// dialog, or a text or an image through the LINE app's address scheme, and answers the core's
// completion.
//
// One share is current at a time: a new share replaces the current one, which is then answered
// as cancelled, so every share is answered exactly once. An answer that arrives for a share that is
// no longer current (a dialog shown earlier, an image fetched for an earlier share) is logged and
// dropped. A share that cannot run (no image, an image address that does not parse, no screen to
// show the dialog on) is answered as failed.
//
// Threads: the core calls on the main thread; fetched images arrive on the main queue; the
// Facebook kit calls its delegate on a thread of its choosing, and the answer is given on that
// thread. The current share is guarded by a mutex; completions run outside it.
class ShareManager : public VeskAPI::RouterManager, private VeskPlatform::SharingDelegate {
 public:
  // The one instance doing the work, made on first use and kept for the process (the kit keeps a
  // plain pointer to it as the dialogs' delegate).
  static ShareManager& shared();

  // The view controller the Facebook dialog is shown on: the key window's root controller, then
  // whatever it presents, to the last one; nothing without a key window or root controller.
  static std::shared_ptr<VeskPlatform::UIViewController> topViewController();

 protected:
  void handleShareWith(VeskAPI::VeskShareType type, std::shared_ptr<VeskAPI::ShareModel> model,
                       VeskAPI::ModuleCompletion complete) override;

 private:
  using Request = std::uint64_t;

  void shareToFacebook(Request request, const VeskAPI::ShareModel& model);
  void sharePhoto(Request request, const std::string& imageURL);
  void shareToLine(Request request, const VeskAPI::ShareModel& model);
  void openLine(Request request, const std::string& target);
  // Shows `dialog` for the request, or answers failed when it cannot be shown.
  void show(Request request, const std::shared_ptr<VeskPlatform::ShareDialog>& dialog);

  // Answers the request when it is still current and forgets it; drops (and logs) the answer of
  // a request that is not. `why` says, for the log, what happened.
  void finish(Request request, std::int64_t code, const char* why,
              std::optional<VeskAPI::VeskError> error = std::nullopt);
  void fail(Request request, const char* why) {
    finish(request, VeskAPI::VeskCode::ShareFailed, why);
  }
  bool isCurrent(Request request) const;
  // The request whose dialog this is, or 0.
  Request requestOf(const VeskPlatform::ShareDialog& sharer) const;

  void sharerDidCompleteWithResults(const VeskPlatform::ShareDialog& sharer,
                                    const nlohmann::json& results) override;
  void sharerDidFailWithError(const VeskPlatform::ShareDialog& sharer,
                              const VeskPlatform::KitError& error) override;
  void sharerDidCancel(const VeskPlatform::ShareDialog& sharer) override;

  mutable std::mutex mutex_;
  Request lastRequest_ = 0;
  Request current_ = 0;  // 0: no share waits for its answer
  VeskAPI::ModuleCompletion myComplete_;
  std::shared_ptr<const VeskPlatform::ShareDialog>
      currentDialog_;  // the current share's, once shown
};

}  // namespace VeskShare
