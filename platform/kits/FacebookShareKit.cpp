#include "platform/kits/FacebookShareKit.h"

#include "platform/kits/KitCallLog.h"
#include "platform/uikit/PartnerPrompts.h"

namespace VeskPlatform {

namespace {

constexpr const char* kKit = "FacebookShare";

nlohmann::json describe(const ShareContent& content) {
  if (const auto* link = std::get_if<ShareLinkContent>(&content)) {
    nlohmann::json out = {{"type", "link"}};
    if (link->contentURL)
      out["contentURL"] = KitCallLog::maskedUrl(link->contentURL->absoluteString());
    if (link->quote) out["quote"] = *link->quote;
    if (link->hashtag) out["hashtag"] = link->hashtag->stringRepresentation;
    return out;
  }
  nlohmann::json photos = nlohmann::json::array();
  for (const auto& photo : std::get<SharePhotoContent>(content).photos) {
    photos.push_back({{"width", photo.image.width},
                      {"height", photo.image.height},
                      {"userGenerated", photo.isUserGenerated}});
  }
  return {{"type", "photo"}, {"photos", photos}};
}

}  // namespace

const char* describe(ShareDialogMode mode) {
  switch (mode) {
    case ShareDialogMode::automatic:
      return "automatic";
    case ShareDialogMode::native:
      return "native";
    case ShareDialogMode::shareSheet:
      return "shareSheet";
    case ShareDialogMode::browser:
      return "browser";
    case ShareDialogMode::web:
      return "web";
    case ShareDialogMode::feedBrowser:
      return "feedBrowser";
    case ShareDialogMode::feedWeb:
      return "feedWeb";
  }
  return "automatic";
}

std::shared_ptr<ShareDialog> ShareDialog::dialog(
    std::shared_ptr<UIViewController> fromViewController, ShareContent content,
    SharingDelegate* delegate) {
  auto made = std::make_shared<ShareDialog>();
  made->fromViewController = std::move(fromViewController);
  made->shareContent = std::move(content);
  made->delegate = delegate;
  return made;
}

bool ShareDialog::show() {
  if (!fromViewController || !shareContent) return false;
  KitCallLog::record(kKit, "show",
                     {{"mode", describe(mode)},
                      {"from", fromViewController->typeName()},
                      {"content", describe(*shareContent)}});
  FacebookShareKit::shared().didShow(shared_from_this());
  return true;
}

void ShareDialog::fireCompleted(const nlohmann::json& results) const {
  if (delegate) delegate->sharerDidCompleteWithResults(*this, results);
}

void ShareDialog::fireFailed(const KitError& error) const {
  if (delegate) delegate->sharerDidFailWithError(*this, error);
}

void ShareDialog::fireCancelled() const {
  if (delegate) delegate->sharerDidCancel(*this);
}

FacebookShareKit& FacebookShareKit::shared() {
  static auto* const instance = [] {
    auto* kit = new FacebookShareKit();
    // The player's hands post or cancel the dialog shown last.
    PartnerPrompts::setShareDialog(
        {[kit] { return kit->lastShownDialog() != nullptr; },
         [kit](bool post, const std::string& postId) {
           const auto dialog = kit->lastShownDialog();
           if (!dialog) return false;
           if (post) {
             dialog->fireCompleted({{"postId", postId}});
           } else {
             dialog->fireCancelled();
           }
           return true;
         }});
    return kit;
  }();
  return *instance;
}

void FacebookShareKit::didShow(std::shared_ptr<ShareDialog> dialog) {
  std::lock_guard<std::mutex> lock(mutex_);
  shown_.push_back(std::move(dialog));
}

std::vector<std::shared_ptr<ShareDialog>> FacebookShareKit::shownDialogs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}

std::shared_ptr<ShareDialog> FacebookShareKit::lastShownDialog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_.empty() ? nullptr : shown_.back();
}

void FacebookShareKit::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  shown_.clear();
}

}  // namespace VeskPlatform
