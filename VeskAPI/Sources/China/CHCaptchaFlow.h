#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/WebControllerDelegate.h"
#include "platform/foundation/MainQueue.h"
#include "platform/uikit/UIViewController.h"

namespace VeskAPI {

// The man-machine check the China account service runs before a Passport call that Passport
// guards with a captcha (password login, SMS-code login, registration code, password-reset code).
// It asks Passport for a captcha; when the player must solve a test it shows the captcha web page
// over the game and acts as that page's delegate, else it goes on with the captcha id at once.
//
// One instance for the process. Main thread only: the Passport reply arrives on the main queue
// and the web screen calls its delegate there.
class CHCaptchaFlow : public WebControllerDelegate,
                      public std::enable_shared_from_this<CHCaptchaFlow> {
 public:
  // Receives the captcha id and the captcha result; both absent when the check failed, so the
  // caller sends nothing; the result alone is absent when no test was needed.
  using Finish =
      std::function<void(std::optional<std::string> captchaId, std::optional<std::string> result)>;
  using Cancel = std::function<void()>;

  // How long the captcha page may stay up without an answer, from its presentation, on the main
  // queue's clock. Then the check ends as a page that failed to load does (page closed, failure
  // toast, finish with nothing), so a page that loads but never answers (a script that hangs, a
  // frozen browser, a page that went elsewhere) cannot hold the player: the page has no close.
  // The page's load alone is bounded by the web view's 60 s; the rest is the player's time.
  static constexpr std::chrono::seconds kPageTimeout{180};

  static const std::shared_ptr<CHCaptchaFlow>& shared();

  // The caller shows the loading HUD just before. Ends in exactly one of: finish with the id and
  // no result (no test needed; the HUD stays up for the caller's Passport call), finish with the
  // id and the result (test solved), finish with nothing (call failed, page failed to load or
  // could not be shown or gave no answer within kPageTimeout; the HUD is hidden), cancel (the page
  // was closed; the HUD is hidden). A second call while the first one's page is up cannot show
  // its page: it finishes with nothing at once, and the first check goes on to its own end. A
  // second call whose page is shown (the first page was closed by someone else) takes over: the
  // first call's operations are dropped.
  void createCaptcha(const std::string& account, const std::string& action, Finish finish,
                     Cancel cancel);

  // The captcha page address: `captchaH5Url` with its query replaced by exactly "captcha_id",
  // "captcha_provider", "captcha_config" (no value when absent) and "lang", in this order, each
  // value percent-encoded. "" when `captchaH5Url` is no address.
  static std::string captchaPageURL(const std::string& captchaH5Url, const std::string& captchaId,
                                    const std::string& provider,
                                    const std::optional<std::string>& config,
                                    const std::string& lang);

  // The captcha page's reports.
  void success() override;
  void failed(const VeskPlatform::WKError& error) override;
  void didReceiveWKScriptMessage(const nlohmann::json& dict) override;
  void close() override;

  CHCaptchaFlow(const CHCaptchaFlow&) = delete;
  CHCaptchaFlow& operator=(const CHCaptchaFlow&) = delete;

 private:
  CHCaptchaFlow() = default;

  void showPage(const std::string& address, Finish finish, Cancel cancel);
  // Closes the captcha page if the game's root screen still presents it; its time-out is dropped.
  void dismissPage();
  // The page gave no answer in time.
  void pageTimedOut();
  // Ends the pending check; each runs its operation once and drops both.
  void finishPending(std::optional<std::string> captchaId, std::optional<std::string> result);
  void cancelPending();

  // The operations of the pending check; empty when none is pending.
  Finish createCaptchaClosure;
  Cancel createCaptchaCancelClosure;
  std::weak_ptr<VeskPlatform::UIViewController> page_;
  VeskPlatform::MainQueue::TimerId pageDeadline_ = 0;  // while the page is up
};

}  // namespace VeskAPI
