/*
 * Runs one share at a time and makes sure that its completion is called once, whichever of several
 * threads brings the answer. handleShareWith gives each share a number, and every later step
 * carries that number. Steps with visible effects first check that it is still current, and all
 * answers meet in finish, which claims the completion under the mutex and calls it after
 * unlocking. Facebook shares end in a delegate call that is matched to its request by dialog,
 * while LINE shares end as soon as the app has been asked to open.
 */
#include "ShareManager.h"

#include <cstring>
#include <optional>
#include <utility>

#include "ShareImage.h"
#include "VeskAPI/VeskCode.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIPasteboard.h"
#include "platform/uikit/UIWindow.h"

namespace VeskShare {

using VeskAPI::VeskCode;
using VeskPlatform::URL;

namespace {

const VeskPlatform::Logger& logger() { return VeskAPI::VeskLogger::tracking(); }

constexpr const char* kFailedMessage = "分享失败";
constexpr const char* kCancelledMessage = "取消分享";
// Where a player without LINE gets it.
constexpr const char* kLineStorePage = "itms-apps://apps.apple.com/app/id443904275";
constexpr double kJpegQuality = 0.9;

// Percent-encodes every byte outside `allowed` (letters and digits are always allowed).
std::string percentEncode(const std::string& text, const char* allowed) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 127.
  for (unsigned char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      (c != 0 && std::strchr(allowed, c) != nullptr);
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The characters a URL's query and host may hold unescaped.
constexpr const char* kQueryAllowed = "-._~!$&'()*+,;=:@/?";
// Lacks "/" and "?", so a pasteboard name holding either cannot split the address. Both sets leave
// out "%" and "#": a literal "%" becomes "%25".
constexpr const char* kHostAllowed = "-._~!$&'()*+,;=:[]";

}  // namespace

ShareManager& ShareManager::shared() {
  static auto* instance = new ShareManager();
  return *instance;
}

// Asked again at each show, since what is presented may have changed while an image was loading.
std::shared_ptr<VeskPlatform::UIViewController> ShareManager::topViewController() {
  auto window = VeskPlatform::UIWindow::keyWindow();
  if (!window || !window->rootViewController) return nullptr;
  auto top = window->rootViewController;
  while (auto presented = top->presentedViewController()) top = presented;
  return top;
}

void ShareManager::handleShareWith(VeskAPI::VeskShareType type,
                                   std::shared_ptr<VeskAPI::ShareModel> model,
                                   VeskAPI::ModuleCompletion complete) {
  ShareManager& manager = shared();
  // Any other instance forwards its calls, so the mutex and the current share exist once.
  if (this != &manager) {
    manager.handleShareWith(type, std::move(model), std::move(complete));
    return;
  }
  Request request = 0;
  VeskAPI::ModuleCompletion replaced;
  {
    // The new number, the old completion and the new one change hands under one lock, so an answer
    // from another thread sees either the old share or the new one. Numbers start at 1, as 0 means
    // no share.
    std::lock_guard<std::mutex> lock(mutex_);
    request = ++lastRequest_;
    if (current_ != 0) replaced = std::move(myComplete_);
    current_ = request;
    myComplete_ = std::move(complete);
    // Forgetting the old dialog makes its late answer map to request 0, which finish drops.
    currentDialog_.reset();
  }
  if (replaced) {
    VeskAPI::info(logger(), "A new share replaces the one still waiting; that one is cancelled");
    // Called unlocked, since it may start another share from inside. That one then replaces this
    // request, whose remaining steps find it no longer current and stop.
    replaced(VeskCode::ShareCancel, std::string(kCancelledMessage), std::nullopt, nullptr);
  }
  if (!model) {
    fail(request, "no share content");
  } else if (type == VeskAPI::VeskShareType::facebook) {
    shareToFacebook(request, *model);
  } else {
    shareToLine(request, *model);
  }
}

void ShareManager::shareToFacebook(Request request, const VeskAPI::ShareModel& model) {
  // An image wins: link, quote and hashtag are then not used.
  if (!model.shareImageURL.empty()) {
    sharePhoto(request, model.shareImageURL);
    return;
  }
  VeskPlatform::ShareLinkContent content;
  if (!model.shareLinkURL.empty()) {
    // An empty link is allowed and leaves the field unset; one that is given but does not parse
    // fails the share instead of being left out.
    content.contentURL = URL::make(model.shareLinkURL);
    if (!content.contentURL) {
      fail(request, "the link address does not parse");
      return;
    }
  }
  if (!model.shareQuote.empty()) content.quote = model.shareQuote;
  if (!model.shareHashTag.empty()) content.hashtag = VeskPlatform::Hashtag{model.shareHashTag};
  auto dialog = std::make_shared<VeskPlatform::ShareDialog>();
  // May be null; show turns that into a failed answer.
  dialog->fromViewController = topViewController();
  dialog->shareContent = std::move(content);
  dialog->mode = VeskPlatform::ShareDialogMode::native;
  dialog->delegate = this;
  show(request, dialog);
}

void ShareManager::sharePhoto(Request request, const std::string& imageURL) {
  // Only the request number is captured, so an image that arrives late cannot act for a newer
  // share. `this` is the shared instance, which is never destroyed.
  ImageSource::load(imageURL, [this, request](ImageSource::Result loaded) {
    if (!loaded.bytes) {
      fail(request, ImageSource::describe(loaded.failure));
      return;
    }
    auto image = ShareImage::fromData(*loaded.bytes);
    if (!image) {
      fail(request, "the image is empty");
      return;
    }
    VeskPlatform::SharePhoto photo;
    photo.image.width = image->width;
    photo.image.height = image->height;
    photo.isUserGenerated = true;
    show(request, VeskPlatform::ShareDialog::dialog(
                      topViewController(), VeskPlatform::SharePhotoContent{{photo}}, this));
  });
}

void ShareManager::show(Request request, const std::shared_ptr<VeskPlatform::ShareDialog>& dialog) {
  if (!dialog->fromViewController) {
    fail(request, "no screen to show the share dialog on");
    return;
  }
  {
    // The check and the storing share one lock, so a replaced request cannot overwrite the newer
    // share's dialog.
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_ != request) return;  // replaced while its image was loading; already answered
    currentDialog_ = dialog;
  }
  // The kit may answer from another thread as soon as the dialog is up: the dialog is known as
  // the current share's before it shows.
  if (!dialog->show()) fail(request, "the share dialog could not be shown");
}

void ShareManager::shareToLine(Request request, const VeskAPI::ShareModel& model) {
  // Without a link the title is sent as text; with one, the title is not used.
  if (model.shareLinkURL.empty()) {
    openLine(request, "line://msg/text/" + percentEncode(model.shareTitle, kQueryAllowed));
    return;
  }
  // The link field carries the address of the image to share. LINE picks the image up from the
  // general pasteboard, named in the address it is opened with.
  ImageSource::load(model.shareLinkURL, [this, request](ImageSource::Result loaded) {
    if (!loaded.bytes) {
      fail(request, ImageSource::describe(loaded.failure));
      return;
    }
    const auto image = ShareImage::fromData(*loaded.bytes);
    // Re-encodes even a JPEG, so what is pasted is JPEG data whatever the source format was.
    const auto jpeg = image ? image->jpegRepresentation(kJpegQuality) : std::nullopt;
    if (!jpeg) {
      fail(request, "the image is empty");
      return;
    }
    // Checked before the pasteboard is touched, so a replaced share does not overwrite what the
    // user has copied. The data must be in place before LINE is opened to read it.
    if (!isCurrent(request)) {
      VeskAPI::info(logger(), "An image arrived for a share that was replaced; dropped");
      return;
    }
    auto& pasteboard = VeskPlatform::UIPasteboard::general();
    pasteboard.setData(*jpeg, "public.jpeg");
    openLine(request, "line://msg/image/" + percentEncode(pasteboard.name(), kHostAllowed));
  });
}

void ShareManager::openLine(Request request, const std::string& target) {
  auto& application = VeskPlatform::UIApplication::shared();
  const auto url = URL::make(target);
  if (!url) {
    fail(request, "the LINE address does not parse");
    return;
  }
  // Keeps a share that was already answered from switching the user to another app.
  if (!isCurrent(request)) return;
  if (application.canOpenURL(*url)) {
    application.open(*url, nlohmann::json::object());
    // Success means that LINE was asked to open, not that the user sent anything there.
    finish(request, VeskCode::Success, "LINE opened");
    return;
  }
  // The share is answered as failed even when the store page opens, as nothing was shared.
  if (auto store = URL::make(kLineStorePage)) application.open(*store, nlohmann::json::object());
  fail(request, "LINE is not installed");
}

// A snapshot only: the share may be replaced right after the lock is released, which is why finish
// checks again.
bool ShareManager::isCurrent(Request request) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_ == request;
}

// Compares addresses, so another dialog with the same content does not match. Before a dialog is
// stored the pointer is null and matches none.
ShareManager::Request ShareManager::requestOf(const VeskPlatform::ShareDialog& sharer) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentDialog_.get() == &sharer ? current_ : 0;
}

void ShareManager::finish(Request request, std::int64_t code, const char* why,
                          std::optional<VeskAPI::VeskError> error) {
  VeskAPI::ModuleCompletion complete;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The test for 0 is needed on its own: with no share waiting current_ is 0 too, and an unknown
    // dialog's answer would otherwise pass as current.
    if (request == 0 || current_ != request) {
      // Its share was answered already (replaced by a later one, or answered before).
      VeskAPI::warning(logger(), "Share answer for no waiting share ignored",
                       {{"code", code}, {"reason", why}});
      return;
    }
    current_ = 0;
    currentDialog_.reset();
    complete = std::move(myComplete_);
    // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
    myComplete_ = nullptr;
  }
  if (code == VeskCode::Success) {
    VeskAPI::info(logger(), "Share succeeded", {{"reason", why}});
  } else {
    VeskAPI::warning(logger(), "Share did not succeed", {{"code", code}, {"reason", why}});
  }
  // A share may come without a completion; its outcome is still logged.
  if (!complete) return;
  std::optional<std::string> message;
  if (code == VeskCode::ShareFailed) message = kFailedMessage;
  if (code == VeskCode::ShareCancel) message = kCancelledMessage;
  // Runs after the lock is released: the mutex is not recursive, so a completion that starts a new
  // share would otherwise deadlock.
  complete(code, message, std::move(error), nullptr);
}

void ShareManager::sharerDidCompleteWithResults(const VeskPlatform::ShareDialog& sharer,
                                                const nlohmann::json&) {
  finish(requestOf(sharer), VeskCode::Success, "the dialog completed");
}

void ShareManager::sharerDidFailWithError(const VeskPlatform::ShareDialog& sharer,
                                          const VeskPlatform::KitError& error) {
  // Passes on the kit's own code and text beside the general failure code; other failures carry no
  // error object.
  finish(requestOf(sharer), VeskCode::ShareFailed, "the dialog failed",
         VeskAPI::VeskError{error.code, error.localizedDescription});
}

void ShareManager::sharerDidCancel(const VeskPlatform::ShareDialog& sharer) {
  finish(requestOf(sharer), VeskCode::ShareCancel, "the dialog was cancelled");
}

namespace {
// Constructed during static initialisation, so it must not depend on objects of other source files
// being ready.
const VeskAPI::ModuleRegistrar<ShareManager> registrar("VeskShare.ShareManager");
}  // namespace

}  // namespace VeskShare
