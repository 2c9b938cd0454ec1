#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/URL.h"
#include "platform/kits/CarrierLoginKit.h"  // KitError
#include "platform/kits/VeskKitsExport.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIViewController.h"

namespace VeskPlatform {

// The Facebook sharing kit, headless: link and photo contents, the share dialog and its delegate.
// A shown dialog is recorded (KitCallLog "FacebookShare", call "show") and kept by the kit, and
// its page is presented over the game's screen, where a player (PlayerHands, a picture of the
// screen) sees it: a card over the dimmed screen with what is shared and the buttons "Post" and
// "Cancel". The player's answer is fired by a host or test through the dialog's fire...
// operations, from any thread, which call the delegate on that thread as the kit would; the first
// answer takes the page off the screen (on the main queue when fired from another thread).

struct VESKKITS_EXPORT Hashtag {
  std::string stringRepresentation;  // the text it was made from, such as "#vesk"
};

struct VESKKITS_EXPORT ShareLinkContent {
  std::optional<URL> contentURL;
  std::optional<std::string> quote;
  std::optional<Hashtag> hashtag;
};

struct VESKKITS_EXPORT SharePhoto {
  UIImage image;
  bool isUserGenerated = false;
};

struct VESKKITS_EXPORT SharePhotoContent {
  std::vector<SharePhoto> photos;
};

using ShareContent = std::variant<ShareLinkContent, SharePhotoContent>;

enum class ShareDialogMode { automatic, native, shareSheet, browser, web, feedBrowser, feedWeb };

class ShareDialog;

// Told how a shown dialog ended: exactly one of the three for a dialog, on the kit's thread.
class VESKKITS_EXPORT SharingDelegate {
 public:
  virtual ~SharingDelegate() = default;
  virtual void sharerDidCompleteWithResults(const ShareDialog& sharer,
                                            const nlohmann::json& results) = 0;
  virtual void sharerDidFailWithError(const ShareDialog& sharer, const KitError& error) = 0;
  virtual void sharerDidCancel(const ShareDialog& sharer) = 0;
};

class VESKKITS_EXPORT ShareDialog : public std::enable_shared_from_this<ShareDialog> {
 public:
  ShareDialog() = default;
  // The one-step form: presenting controller, content and delegate, mode left at automatic.
  static std::shared_ptr<ShareDialog> dialog(std::shared_ptr<UIViewController> fromViewController,
                                             ShareContent content, SharingDelegate* delegate);

  // Set before show(), on the main thread. The delegate must outlive the dialog's answers.
  std::shared_ptr<UIViewController> fromViewController;
  std::optional<ShareContent> shareContent;
  ShareDialogMode mode = ShareDialogMode::automatic;
  SharingDelegate* delegate = nullptr;

  // Shows the dialog (made with std::make_shared): its page is presented over the presenting
  // controller, or over what that controller presents. False (and nothing recorded or shown)
  // without a presenting controller or a content.
  bool show();
  // Whether the player sees the dialog: shown, not answered and its page still on the screen.
  // Main thread.
  bool isUp() const;

  // The player's answer, from any thread: the delegate is called on the calling thread. The page
  // (with whatever was presented over it) leaves the screen at the first answer.
  void fireCompleted(const nlohmann::json& results = nlohmann::json::object()) const;
  void fireFailed(const KitError& error) const;
  void fireCancelled() const;

 private:
  void close() const;
  std::shared_ptr<UIViewController> page_;  // set by show(), on the main thread
  mutable std::atomic<bool> answered_{false};
};

class VESKKITS_EXPORT FacebookShareKit {
 public:
  static FacebookShareKit& shared();

  // The dialogs shown so far, oldest first (safe from any thread).
  std::vector<std::shared_ptr<ShareDialog>> shownDialogs() const;
  std::shared_ptr<ShareDialog> lastShownDialog() const;
  void reset();

 private:
  friend class ShareDialog;
  FacebookShareKit() = default;
  void didShow(std::shared_ptr<ShareDialog> dialog);
  // The dialog the player answers: the last shown one that is up. Main thread.
  std::shared_ptr<ShareDialog> dialogUp() const;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<ShareDialog>> shown_;
};

// "native", "automatic", ...: the mode as the call log writes it.
VESKKITS_EXPORT const char* describe(ShareDialogMode mode);

}  // namespace VeskPlatform
