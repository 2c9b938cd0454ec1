/*
 * Carries one captcha check from the Passport call to a single callback. createCaptcha either
 * answers straight through the closures it was given or hands them to showPage, which parks them
 * in members and starts a deadline timer. From then on the check waits for the page's delegate
 * calls or that timer. Each ending closes the page first, which also stops the timer, and runs the
 * parked operation last, when no state of the old check remains.
 */
#include "China/CHCaptchaFlow.h"

#include <utility>

#include "China/GlobalPassportConfig.h"
#include "China/VeskViewController.h"
#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "VeskAPI/StringExtensions.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskLogger.h"
#include "VeskAPI/WebViewController.h"
#include "platform/foundation/URL.h"

namespace VeskAPI {

namespace {
const VeskPlatform::Logger& logger() { return VeskLogger::login(); }

// A message value that is a JSON text, else nothing.
std::optional<std::string> textOf(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  // The type is tested before the read because get<std::string>() throws on a number, null or
  // object, and this text comes from a web page.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

// The shared_ptr is itself heap-allocated and never deleted, so no static destructor runs at
// process exit. Ownership by a shared_ptr is also what lets shared_from_this and weak_from_this
// work.
const std::shared_ptr<CHCaptchaFlow>& CHCaptchaFlow::shared() {
  // Lives for the process: the web page holds it only weakly.
  static const auto* const flow = new std::shared_ptr<CHCaptchaFlow>(new CHCaptchaFlow());
  return *flow;
}

void CHCaptchaFlow::createCaptcha(const std::string& account, const std::string& action,
                                  Finish finish, Cancel cancel) {
  auto self = shared_from_this();
  API::Passport::createCaptcha(
      CreateCaptchaRequest(account, action),
      [self, finish = std::move(finish),
       cancel = std::move(cancel)](Result<CreateCaptchaResponse> outcome) mutable {
        if (!outcome.ok()) {
          VeskHUD::dismiss();
          const std::string reason = outcome.error ? outcome.error->description : std::string();
          error(logger(), "Create otp failed", {{"reason", reason}});
          if (finish) finish(std::nullopt, std::nullopt);
          return;
        }
        // The reply's code and message are not looked at: provider and settings decide.
        const CreateCaptchaResponse& reply = *outcome.value;
        // Both parts are needed for a test: a provider without settings also goes on with the id
        // alone.
        if (!reply.captchaProvider || !reply.captchaConfig) {
          info(logger(), "Skip verification", {{"captcha-id", reply.captchaId}});
          if (finish) finish(reply.captchaId, std::nullopt);
          return;
        }
        const auto config = Util::jsonData(reply.captchaConfig->toJSON());
        info(logger(), "Man-machine verification", {{"captcha-provider", *reply.captchaProvider}});
        const std::string address =
            captchaPageURL(GlobalPassportConfig::captchaH5Url(), reply.captchaId,
                           *reply.captchaProvider, config, Util::getPrimarySystemLanguage());
        self->showPage(address, std::move(finish), std::move(cancel));
      });
}

// With "base?x=1#top", id "7", provider "p", no config and language "en", the result is
// "base?captcha_id=7&captcha_provider=p&captcha_config&lang=en#top".
std::string CHCaptchaFlow::captchaPageURL(const std::string& captchaH5Url,
                                          const std::string& captchaId, const std::string& provider,
                                          const std::optional<std::string>& config,
                                          const std::string& lang) {
  if (captchaH5Url.empty() || !VeskPlatform::URL::make(captchaH5Url)) return "";
  std::string head = captchaH5Url;
  std::string fragment;
  // The fragment is cut off before the query is looked for, since a '?' after '#' belongs to the
  // fragment: in "page#/a?b" a search for '?' first would cut the fragment in two.
  if (const auto hash = head.find('#'); hash != std::string::npos) {
    fragment = head.substr(hash);
    head.erase(hash);
  }
  if (const auto question = head.find('?'); question != std::string::npos) head.erase(question);

  std::string query = "captcha_id=" + urlEncode(captchaId);
  query += "&captcha_provider=" + urlEncode(provider);
  query += "&captcha_config";
  if (config) query += "=" + urlEncode(*config);
  query += "&lang=" + urlEncode(lang);

  const std::string address = head + "?" + query + fragment;
  // The assembled text is checked again, so a result that does not parse also comes back as "".
  return VeskPlatform::URL::make(address) ? address : std::string();
}

void CHCaptchaFlow::showPage(const std::string& address, Finish finish, Cancel cancel) {
  const auto root = VeskViewController::rootController();
  if (root->presentedViewController()) {
    // The root already presents a screen (the game's own, or the page of a check still pending):
    // this check cannot be made and ends here, and the caller must not be left behind the loading
    // HUD. A pending check keeps its operations, page and time-out, so it still ends once.
    VeskHUD::dismiss();
    warning(logger(), "Man-machine verification view not shown: another screen is presented");
    if (finish) finish(std::nullopt, std::nullopt);
    return;
  }
  // Parked only after the check above, so a call that cannot show its page leaves the pending
  // check's operations alone. Anything still parked here is overwritten without being run.
  createCaptchaClosure = std::move(finish);
  createCaptchaCancelClosure = std::move(cancel);

  auto page = std::make_shared<WebViewController>(address, false, false, true, 100, 100);
  page->delegate = weak_from_this();
  page->modalPresentationStyle = WebViewController::kPresentationCustom;
  page_ = page;
  root->present(page, false);
  auto& queue = VeskPlatform::MainQueue::shared();
  // A page closed by someone else leaves its timer running. If the new page came up 100 s after
  // the old one, that timer would end the new check after only 80 s instead of 180.
  if (pageDeadline_ != 0) queue.cancel(pageDeadline_);
  std::weak_ptr<CHCaptchaFlow> weak = weak_from_this();
  pageDeadline_ = queue.asyncAfter(kPageTimeout, [weak] {
    if (auto self = weak.lock()) self->pageTimedOut();
  });
}

void CHCaptchaFlow::pageTimedOut() {
  // The timer has already fired, so its id is cleared before dismissPage could try to cancel it.
  pageDeadline_ = 0;
  VeskHUD::dismiss();
  info(logger(), "Man-machine verification timed out", {{"seconds", std::to_string(kPageTimeout.count())}});
  dismissPage();
  VeskHUD::toast("加载失败,请重试");
  finishPending(std::nullopt, std::nullopt);
}

void CHCaptchaFlow::dismissPage() {
  if (pageDeadline_ != 0) VeskPlatform::MainQueue::shared().cancel(pageDeadline_);
  pageDeadline_ = 0;
  const auto page = page_.lock();
  page_.reset();
  if (!page) return;
  auto* presenter = page->presentingViewController();
  // Dismisses only while the presenter still shows this very page, so a screen that has since
  // taken its place stays up.
  if (presenter && presenter->presentedViewController() == page) presenter->dismiss(false);
}

void CHCaptchaFlow::finishPending(std::optional<std::string> captchaId,
                                  std::optional<std::string> result) {
  // The operation is moved out and both members are emptied before the call, because the callback
  // may start a new check: clearing afterwards would wipe that check's operations. With nothing
  // pending this does nothing.
  auto finish = std::move(createCaptchaClosure);
  createCaptchaClosure = nullptr;
  createCaptchaCancelClosure = nullptr;
  if (finish) finish(std::move(captchaId), std::move(result));
}

void CHCaptchaFlow::cancelPending() {
  auto cancel = std::move(createCaptchaCancelClosure);
  createCaptchaClosure = nullptr;
  createCaptchaCancelClosure = nullptr;
  if (cancel) cancel();
}

// Loading ends only the HUD. The operations stay parked and the deadline keeps counting from
// presentation.
void CHCaptchaFlow::success() {
  info(logger(), "Man-machine verification webview load success");
  VeskHUD::dismiss();
}

void CHCaptchaFlow::failed(const VeskPlatform::WKError& error) {
  VeskHUD::dismiss();
  info(logger(), "Man-machine verification view load failed", {{"error", error.text()}});
  // The timer is still running here, unlike in pageTimedOut; this call cancels it, so the failure
  // is not reported a second time.
  dismissPage();
  VeskHUD::toast("加载失败,请重试");
  finishPending(std::nullopt, std::nullopt);
}

void CHCaptchaFlow::didReceiveWKScriptMessage(const nlohmann::json& dict) {
  const std::string cmd = textOf(dict, "cmd").value_or("");
  const auto argsIt = dict.is_object() ? dict.find("args") : dict.end();
  // Missing or non-object args become a null value, from which textOf reads nothing, so such a
  // message ends at the check for absent values below.
  const nlohmann::json args =
      argsIt != dict.end() && argsIt->is_object() ? *argsIt : nlohmann::json();
  info(logger(), "Call didReceiveWKScriptMessage()", {{"cmd", cmd}});
  if (cmd != "captcha_result") return;

  auto captchaId = textOf(args, "captcha_id");
  auto result = textOf(args, "captcha_result");
  // An incomplete result does not end the check: the page stays up and may send another until the
  // deadline. Only absent or non-text values are turned away; an empty text passes.
  if (!captchaId || !result) {
    info(logger(), "Invalid parameters, captcha_id or captcha_result is nil");
    return;
  }
  info(logger(), "Captcha result success", {{"captcha-id", *captchaId}});
  dismissPage();
  finishPending(std::move(captchaId), std::move(result));
}

// Ends through the cancel operation, not through finish with nothing, so the caller can tell a
// closed page from a failed check.
void CHCaptchaFlow::close() {
  VeskHUD::dismiss();
  dismissPage();
  cancelPending();
}

}  // namespace VeskAPI
