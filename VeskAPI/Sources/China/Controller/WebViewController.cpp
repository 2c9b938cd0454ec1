/*
 * Vets a web page's address when the view loads and passes the page's outcome, messages and close
 * request on to its delegate. The delegate is held weakly and locked for each call, so an event
 * that comes after its owner has gone is dropped.
 */
#include "China/Controller/WebViewController.h"

#include <utility>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/URL.h"

namespace VeskAPI {

WebViewController::WebViewController(std::string url, bool showNavigationBar, bool shouldShowToast,
                                     bool addTransparentBg, double width, double height)
    : url_(std::move(url)),
      showNavigationBar_(showNavigationBar),
      shouldShowToast_(shouldShowToast),
      addTransparentBg_(addTransparentBg),
      width_(width),
      height_(height) {}

void WebViewController::viewDidLoad() {
  // An address that yields no URL leaves the scheme empty, so it ends in the same failure as a
  // scheme such as "ftp".
  const auto address = VeskPlatform::URL::make(url_);
  const std::string scheme = address ? address->scheme() : std::string();
  if (scheme == "http" || scheme == "https") return;  // loading; the page reports the outcome
  // The failure arrives after the presentation has finished, as a real load failure would.
  std::weak_ptr<WebControllerDelegate> owner = delegate;
  // The task holds the weak delegate and not this controller, which may be gone by the time it
  // runs.
  VeskPlatform::MainQueue::shared().async([owner] {
    if (auto target = owner.lock()) target->failed("unsupported URL");
  });
}

void WebViewController::deliverLoaded() {
  if (auto target = delegate.lock()) target->success();
}

void WebViewController::deliverLoadFailure(const std::string& error) {
  if (auto target = delegate.lock()) target->failed(error);
}

void WebViewController::deliverMessage(const nlohmann::json& dict) {
  if (!dict.is_object()) return;
  if (auto target = delegate.lock()) target->didReceiveWKScriptMessage(dict);
}

void WebViewController::deliverClose() {
  if (auto target = delegate.lock()) target->close();
}

}  // namespace VeskAPI
