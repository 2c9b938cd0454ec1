/*
 * Shows a share dialog as a card over the presenting page and passes the answer to the dialog's
 * delegate. Showing logs the content, presents a page built from a copy of it, and stores the
 * dialog in the kit's list, which both keeps it alive and lets the kit find the one on screen.
 * Answers come from the card's buttons, from the prompt hooks registered with the kit, or from a
 * direct call; each goes through the same fire methods, which close the page first and then tell
 * the delegate.
 */
#include "platform/kits/FacebookShareKit.h"

#include <algorithm>
#include <string>

#include "platform/foundation/MainQueue.h"
#include "platform/kits/KitCallLog.h"
#include "platform/uikit/PartnerPrompts.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"

namespace VeskPlatform {

namespace {

constexpr const char* kKit = "FacebookShare";

// Labels and photos share a column 300 - 2 * 16 = 268 wide; the two buttons ignore the margin and
// take 150 each.
constexpr double kCardWidth = 300;
constexpr double kMargin = 16;
constexpr double kPhotoHeight = 120;
constexpr double kButtonHeight = 44;
constexpr UIColor kKitBlue{0.09, 0.47, 0.95, 1};
constexpr UIColor kPhotoGrey{0.85, 0.86, 0.88, 1};

// The dialog as the player sees it: a card centred over the dimmed screen with the kit's title,
// what is shared (a link's host, its quote and hashtag; a frame per photo) and the two answers.
// The buttons answer the dialog as the kit's delegate hears it; the page only holds the dialog
// weakly, the dialog holds the page.
class ShareDialogPage final : public UIViewController {
 public:
  ShareDialogPage(std::weak_ptr<const ShareDialog> dialog, ShareContent content)
      : dialog_(std::move(dialog)), content_(std::move(content)) {}
  std::string typeName() const override { return "FacebookShareDialog"; }

  void loadView() override {
    auto root = std::make_shared<UIView>(UIScreen::mainBounds());
    root->resizesWithSuperview = true;
    root->backgroundColor = UIColor{0, 0, 0, 0.4};
    setView(root);

    auto card = std::make_shared<UIView>();
    card->accessibilityIdentifier = "shareDialog";
    card->backgroundColor = UIColor{1, 1, 1, 1};
    card->cornerRadius = 12;
    root->addSubview(card);
    double y = kMargin;
    // y is the running top edge for the whole card: each label is measured at the column width,
    // placed at y, and moves y down by its height plus a gap of 8. Calls must therefore come in
    // the order the rows appear.
    const auto addLabel = [&](const std::string& name, const std::string& text, UIFont font) {
      auto label = std::make_shared<UILabel>();
      label->accessibilityIdentifier = name;
      label->setText(text);
      label->font = font;
      label->numberOfLines = 0;
      const double width = kCardWidth - 2 * kMargin;
      const double height = font.sizeOfText(text, 0, width).height;
      label->setFrame({kMargin, y, width, height});
      card->addSubview(label);
      y += height + 8;
    };
    addLabel("shareDialogTitle", "Share on Facebook", UIFont::boldSystemFont(17));
    if (const auto* link = std::get_if<ShareLinkContent>(&content_)) {
      // The preview names the link's site, as the kit's own dialog does; its query stays unshown.
      if (link->contentURL) addLabel("shareLink", link->contentURL->host(), UIFont::systemFont(13));
      if (link->quote) addLabel("shareQuote", *link->quote, UIFont::systemFont(15));
      if (link->hashtag) {
        addLabel("shareHashtag", link->hashtag->stringRepresentation, UIFont::systemFont(15));
      }
    } else {
      // A link is handled above, so std::get relies on photos being the only other content; it
      // would throw for a third kind.
      const auto& photos = std::get<SharePhotoContent>(content_).photos;
      for (std::size_t i = 0; i < photos.size(); ++i) {
        const auto& image = photos[i].image;
        // The frame keeps the image's proportions at a fixed height: 400 by 300 gives 120 * 400 /
        // 300 = 160 wide. A wide 1000 by 300 would give 400 and is cut to 268, with the height
        // still 120. An image without a positive size gets a 120 square, which also avoids
        // dividing by zero.
        const double width =
            image.width > 0 && image.height > 0
                ? std::min(kCardWidth - 2 * kMargin, kPhotoHeight * image.width / image.height)
                : kPhotoHeight;
        auto photo = std::make_shared<UIView>(CGRect{kMargin, y, width, kPhotoHeight});
        photo->accessibilityIdentifier = "sharePhoto." + std::to_string(i);
        photo->backgroundColor = kPhotoGrey;
        card->addSubview(photo);
        y += kPhotoHeight + 8;
      }
    }
    y += 8;
    const double half = kCardWidth / 2;
    addButton(*card, "shareCancelBtn", "Cancel", {0, y, half, kButtonHeight}, false);
    addButton(*card, "sharePostBtn", "Post", {half, y, half, kButtonHeight}, true);
    y += kButtonHeight;
    // The card's height is the final y, so this has to follow the last row.
    card->makeConstraints([&](ConstraintMaker& make) {
      make.center().equalToSuperview();
      make.size(kCardWidth, y);
    });
  }

 private:
  void addButton(UIView& card, const std::string& name, const std::string& title, CGRect frame,
                 bool post) {
    auto button = std::make_shared<UIButton>(frame);
    button->accessibilityIdentifier = name;
    button->setTitle(title);
    button->setTitleColor(kKitBlue);
    button->titleFont = post ? UIFont::boldSystemFont(17) : UIFont::systemFont(17);
    // The action captures the weak pointer, not the page or a strong dialog: the dialog owns the
    // page, which owns this button, so a strong capture would form a cycle. The locked copy keeps
    // the dialog alive until the delegate has returned.
    button->addAction(UIControlEvent::touchUpInside, [dialog = dialog_, post](UIControl&) {
      const auto shown = dialog.lock();
      if (!shown) return;
      if (post) {
        shown->fireCompleted();
      } else {
        shown->fireCancelled();
      }
    });
    card.addSubview(std::move(button));
  }

  std::weak_ptr<const ShareDialog> dialog_;
  ShareContent content_;
};

// Builds the log entry for the content. The link is masked before it is recorded, and photos are
// logged by size and origin only, not by their pixels.
nlohmann::json describe(const ShareContent& content) {
  if (const auto* link = std::get_if<ShareLinkContent>(&content)) {
    nlohmann::json out = {{"type", "link"}};
    if (link->contentURL)
      out["contentURL"] = KitCallLog::maskedUrl(link->contentURL->absoluteString());
    if (link->quote) out["quote"] = *link->quote;
    if (link->hashtag) out["hashtag"] = link->hashtag->stringRepresentation;
    return out;
  }
  // Made an array explicitly so that content without photos logs an empty list; a default json
  // value would be null.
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
  // Reached only by a value outside the enumerators. With no default label above, compilers that
  // check switches can point out a newly added mode.
  return "automatic";
}

std::shared_ptr<ShareDialog> ShareDialog::dialog(
    std::shared_ptr<UIViewController> fromViewController, ShareContent content,
    SharingDelegate* delegate) {
  // Shared ownership is required, because show() calls shared_from_this(), which throws when no
  // shared_ptr owns the dialog. The delegate comes in as a plain pointer, so the caller must keep
  // it alive for as long as an answer can arrive.
  auto made = std::make_shared<ShareDialog>();
  made->fromViewController = std::move(fromViewController);
  made->shareContent = std::move(content);
  made->delegate = delegate;
  return made;
}

bool ShareDialog::show() {
  // Refused before anything is logged, presented or listed, so a false result leaves no trace.
  if (!fromViewController || !shareContent) return false;
  KitCallLog::record(kKit, "show",
                     {{"mode", describe(mode)},
                      {"from", fromViewController->typeName()},
                      {"content", describe(*shareContent)}});
  page_ = std::make_shared<ShareDialogPage>(weak_from_this(), *shareContent);
  // Presenting from the topmost page lets the dialog appear even when the given controller already
  // presents something else.
  fromViewController->topPresentedController()->present(page_, true);
  // The page knows the dialog only weakly, so this list entry is what keeps the buttons working
  // after the caller drops its own pointer.
  FacebookShareKit::shared().didShow(shared_from_this());
  return true;
}

bool ShareDialog::isUp() const {
  // The answered flag matters besides the presentation check: after an answer on another thread
  // the page stays presented until the main queue runs, yet the dialog no longer counts as up.
  return !answered_.load() && page_ && page_->presentingViewController() != nullptr;
}

// The first answer takes the page away, as the kit's dialog closes itself. Pages are the main
// thread's: an answer fired on another thread leaves that to the main queue.
void ShareDialog::close() const {
  // The atomic exchange lets exactly one caller go on to dismiss, even when two threads answer at
  // once.
  if (answered_.exchange(true) || !page_) return;
  // Holding the page by shared_ptr keeps it valid in the queue even if the dialog is gone by then.
  // Presentation is tested when the work runs, since the page may have been taken away meanwhile.
  const auto dismiss = [page = page_] {
    if (page->presentingViewController()) page->dismiss(true);
  };
  if (MainQueue::shared().isMainThread()) {
    dismiss();
  } else {
    MainQueue::shared().async(dismiss);
  }
}

void ShareDialog::fireCompleted(const nlohmann::json& results) const {
  // Closing comes first, so isUp() is already false when the delegate hears the answer. The
  // delegate runs on the calling thread, also when the dismissal itself was queued.
  close();
  if (delegate) delegate->sharerDidCompleteWithResults(*this, results);
}

void ShareDialog::fireFailed(const KitError& error) const {
  close();
  if (delegate) delegate->sharerDidFailWithError(*this, error);
}

void ShareDialog::fireCancelled() const {
  close();
  if (delegate) delegate->sharerDidCancel(*this);
}

FacebookShareKit& FacebookShareKit::shared() {
  // Built once and not deleted, so the raw kit pointer captured by the hooks stays valid. They are
  // registered on the first call of shared(), which show() makes at the latest.
  static auto* const instance = [] {
    auto* kit = new FacebookShareKit();
    // The player's hands post or cancel the dialog they see.
    PartnerPrompts::setShareDialog({[kit] { return kit->dialogUp() != nullptr; },
                                    [kit](bool post, const std::string& postId) {
                                      const auto dialog = kit->dialogUp();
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

std::shared_ptr<ShareDialog> FacebookShareKit::dialogUp() const {
  // Works on a copy so that isUp() runs without the kit's mutex held. The search goes from the
  // newest back: with A, B and C shown and C answered, B is returned if it is still up.
  const auto shown = shownDialogs();
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    if ((*it)->isUp()) return *it;
  }
  return nullptr;
}

// Only forgets the dialogs: no page is dismissed and no delegate is told. A dialog that nobody
// else holds ends here, and the buttons of a page still on screen then do nothing.
void FacebookShareKit::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  shown_.clear();
}

}  // namespace VeskPlatform
