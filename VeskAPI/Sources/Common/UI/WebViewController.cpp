#include "VeskAPI/WebViewController.h"

#include <utility>

#include "Common/UI/JSBridgeHandler.h"
#include "Common/UI/JavaScriptText.h"
#include "Common/UI/WebView.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/URL.h"
#include "platform/webkit/WKWebsiteDataStore.h"

namespace VeskAPI {

namespace {

const VeskPlatform::Logger& logger() { return VeskLogger::defaultLogger(); }

// An address as logs show it: without its query and fragment, which may carry ids and tokens.
std::string addressForLog(const std::string& address) {
  return address.substr(0, address.find_first_of("?#"));
}

}  // namespace

WebViewController::WebViewController(std::string url, bool showNavigationBar, bool shouldShowToast,
                                     bool addTransparentBg, int width, int height)
    : url_(std::move(url)),
      isShowNavigationBar_(showNavigationBar),
      shouldShowToast_(shouldShowToast),
      addTransparentBg_(addTransparentBg) {
  WebViewController::clampSize(width, height);
}

WebViewController::~WebViewController() = default;

void WebViewController::clampSize(int width, int height) {
  if (width == 0 || height == 0) {
    size_ = {70, 90};
    return;
  }
  size_.width = width >= 1 && width <= 100 ? width : 70;
  size_.height = height >= 1 && height <= 100 ? height : 90;
}

std::weak_ptr<WebControllerDelegate> WebViewController::asDelegate() {
  // Nothing when the page is not owned by a shared_ptr: its reports then reach nobody.
  auto self = std::static_pointer_cast<WebViewController>(weak_from_this().lock());
  return std::shared_ptr<WebControllerDelegate>(std::move(self));
}

const std::shared_ptr<JSBridgeHandler>& WebViewController::handler() {
  if (!handler_) {
    handler_ = std::make_shared<JSBridgeHandler>();
    handler_->delegate = asDelegate();
  }
  return handler_;
}

const std::shared_ptr<WebView>& WebViewController::webview() {
  if (!webview_) {
    const auto& bridge = handler();
    webview_ =
        std::make_shared<WebView>(isShowNavigationBar_, shouldShowToast_, addTransparentBg_, bridge,
                                  std::vector<std::string>{bridge->closeEvent, bridge->veskEvent});
    auto self = std::static_pointer_cast<WebViewController>(weak_from_this().lock());
    webview_->closeBtn()->addTarget(std::weak_ptr<WebViewController>(self),
                                    &WebViewController::closeAction,
                                    VeskPlatform::UIControlEvent::touchUpInside);
    webview_->delegate = asDelegate();
    // The bridge hears the origin the page's first navigation commits, after the redirects the
    // policy allowed; later documents of other origins stay unheard.
    std::weak_ptr<JSBridgeHandler> weakBridge = bridge;
    webview_->onFirstCommit = [weakBridge](const VeskPlatform::WKSecurityOrigin& origin) {
      if (auto target = weakBridge.lock()) target->pageOrigin = origin;
    };
    // Shown once a load has finished: until then only the loading HUD is seen.
    if (shouldShowToast_) webview_->hidden = true;
  }
  return webview_;
}

void WebViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  const auto& web = webview();
  view()->addSubview(web);
  web->makeConstraints([&](VeskPlatform::ConstraintMaker& make) {
    make.width().equalToSuperview().multipliedBy(size_.width / 100);
    make.height().equalToSuperview().multipliedBy(size_.height / 100);
    make.center().equalToSuperview();
  });

  const auto address = VeskPlatform::URL::make(url_);
  const std::string scheme = address ? address->scheme() : std::string();
  if (scheme != "http" && scheme != "https") {
    // Only web pages are loaded. The failure is reported once the presentation is over, as a
    // failed load would be, and the page shows itself with its navigation bar, so it never stays
    // up invisible and without a way to close it.
    VeskPlatform::WKError failure;
    failure.code =
        address ? VeskPlatform::WKError::kUnsupportedURL : VeskPlatform::WKError::kBadURL;
    failure.localizedDescription = address ? "unsupported URL" : "bad URL";
    info(logger(), "load url error: " + failure.localizedDescription);
    std::weak_ptr<WebView> weakWeb = web;
    VeskPlatform::MainQueue::shared().async([weakWeb, failure] {
      if (auto target = weakWeb.lock()) {
        target->hidden = false;
        target->loadFailed(failure);
      }
    });
    return;
  }
  web->contentView()->load(VeskPlatform::URLRequest(*address));
  info(logger(), "load url: " + addressForLog(url_));
}

void WebViewController::jsCallBack(WebCmd cmd, const nlohmann::json& params) {
  const auto json = params.is_object()
                        ? Util::jsonData({{"cmd", rawValue(cmd)}, {"response", params}})
                        : std::nullopt;
  if (!json) {
    info(logger(), "Error evaluating JavaScript: invalid json string.");
    return;
  }
  const std::string script = "window.handlePlexoCallback('" + javaScriptStringContent(*json) + "')";
  // The command only: the response may carry a captcha result or a token.
  info(logger(), "JavaScript callback", {{"cmd", rawValue(cmd)}});
  const std::string name = rawValue(cmd);
  webview()->contentView()->evaluateJavaScript(
      script,
      [name](const nlohmann::json& result, const std::optional<VeskPlatform::WKError>& error) {
        if (error) {
          // Domain and code only: an exception's text may quote the callback's JSON.
          info(logger(), "Error evaluating JavaScript",
               {{"cmd", name}, {"domain", error->domain}, {"code", error->code}});
        } else {
          info(logger(), "JavaScript evaluation result", {{"type", result.type_name()}});
        }
      });
}

void WebViewController::clearWebsiteCookies() {
  // The store of the SDK's web views: the game's own cookies, if any, live elsewhere.
  auto store = VeskPlatform::WKWebsiteDataStore::defaultDataStore();
  const std::set<std::string> cookies = {VeskPlatform::WKWebsiteDataStore::kCookies};
  store->fetchDataRecords(cookies,
                          [store, cookies](std::vector<VeskPlatform::WKWebsiteDataRecord> records) {
                            for (const auto& record : records)
                              store->removeData(cookies, {record}, [] {});
                          });
}

void WebViewController::closeAction(VeskPlatform::UIButton&) {
  clearWebsiteCookies();
  if (auto target = delegate.lock()) target->close();
}

void WebViewController::success() {
  if (auto target = delegate.lock()) target->success();
}

void WebViewController::failed(const VeskPlatform::WKError& error) {
  clearWebsiteCookies();
  if (auto target = delegate.lock()) target->failed(error);
}

void WebViewController::didReceiveWKScriptMessage(const nlohmann::json& dict) {
  if (auto target = delegate.lock()) target->didReceiveWKScriptMessage(dict);
}

void WebViewController::close() {
  if (auto target = delegate.lock()) target->close();
}

}  // namespace VeskAPI
