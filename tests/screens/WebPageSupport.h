#pragma once

// Playing the page's side of the SDK's web pages in tests, through the scripted web engine, as a
// real page would: its load finishes or fails, and it posts bridge messages from its main frame.
//
//   auto page = presentedWebPage(*root);                // once the SDK presented it
//   answerCaptcha(*page, captchaIdOf(*page), "solved");
//   closePage(*page);
//   answerPresentedCaptcha(*root, "solved");           // the same, for the page `root` shows
//
// Pages load by themselves (an empty page that finishes). To watch a page while it loads, or
// fail its load, hold its loads first:
//   holdPagesAt(emulator.passportUrl() + "/captcha");   // before the page is shown
//   auto page = presentedWebPage(*root);
//   failLoad(*page);                                    // or finishLoad(*page)
#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Common/UI/WebView.h"
#include "VeskAPI/WebViewController.h"
#include "platform/foundation/MainQueue.h"
#include "platform/uikit/UIViewController.h"
#include "platform/webkit/ScriptedWebEngine.h"

namespace VeskTesting {

// The web page `root` presents, once it does (waits up to 10 s of real time for the server's
// reply that opens it); null when none comes.
inline std::shared_ptr<VeskAPI::WebViewController> presentedWebPage(
    VeskPlatform::UIViewController& root) {
  VeskPlatform::MainQueue::shared().runUntil(
      [&] { return root.presentedViewController() != nullptr; }, std::chrono::seconds(10));
  return std::dynamic_pointer_cast<VeskAPI::WebViewController>(root.presentedViewController());
}

// The scripted engine that runs the page.
inline std::shared_ptr<VeskPlatform::ScriptedWebEngine> engineOf(VeskAPI::WebViewController& page) {
  auto& engine = page.webview()->contentView()->engine();
  return std::dynamic_pointer_cast<VeskPlatform::ScriptedWebEngine>(engine.shared_from_this());
}

// Lets the page's load run to its end (finished or failed).
inline void settlePage(VeskAPI::WebViewController& page) {
  auto engine = engineOf(page);
  VeskPlatform::MainQueue::shared().runUntil([&] { return !engine->isLoading(); },
                                             std::chrono::seconds(10));
  VeskPlatform::MainQueue::shared().drain();
}

// The page, once loaded, posts `body` under `name` from its main frame.
inline void postFromPage(VeskAPI::WebViewController& page, const std::string& name,
                         const nlohmann::json& body) {
  settlePage(page);
  engineOf(page)->postMessage(name, body);
  VeskPlatform::MainQueue::shared().drain();
}

// The "vesk" command text a page posts.
inline std::string commandText(const std::string& cmd, const nlohmann::json& args) {
  return nlohmann::json{{"cmd", cmd}, {"args", args}}.dump();
}

// The captcha page answers with its result.
inline void answerCaptcha(VeskAPI::WebViewController& page, const std::string& captchaId,
                          const std::string& result) {
  postFromPage(
      page, "vesk",
      commandText("captcha_result", {{"captcha_id", captchaId}, {"captcha_result", result}}));
}

// The page asks to close.
inline void closePage(VeskAPI::WebViewController& page) { postFromPage(page, "closeEvent", ""); }

// The captcha id in the page's address.
inline std::string captchaIdOf(const VeskAPI::WebViewController& page) {
  const std::string& url = page.url();
  const auto start = url.find("captcha_id=");
  if (start == std::string::npos) return "";
  const auto end = url.find('&', start + 11);
  return url.substr(start + 11, end == std::string::npos ? std::string::npos : end - start - 11);
}

// The same for the web page `root` presents (the captcha page the account service shows): answers
// with the page's own captcha id, or closes the page. False when no web page comes up.
inline bool answerPresentedCaptcha(VeskPlatform::UIViewController& root,
                                   const std::string& result) {
  const auto page = presentedWebPage(root);
  if (page) answerCaptcha(*page, captchaIdOf(*page), result);
  return page != nullptr;
}
inline bool closePresentedPage(VeskPlatform::UIViewController& root) {
  const auto page = presentedWebPage(root);
  if (page) closePage(*page);
  return page != nullptr;
}

// Every load of a page whose address starts with `address` waits, from now on, until the test
// finishes or fails it.
inline void holdPagesAt(const std::string& address) {
  VeskPlatform::ScriptedPage held;
  held.outcome = VeskPlatform::ScriptedPage::Outcome::hang;
  VeskPlatform::ScriptedWebEngine::script(address + "*", held);
}

// The page's held load finishes.
inline void finishLoad(VeskAPI::WebViewController& page) {
  engineOf(page)->finishLoading();
  VeskPlatform::MainQueue::shared().drain();
}

// The page's held load fails: before any content arrived (no connection), or, with `provisional`
// false, after the page started to arrive.
inline void failLoad(VeskAPI::WebViewController& page, bool provisional = true) {
  engineOf(page)->failLoading(
      {VeskPlatform::WKError::kURLErrorDomain, VeskPlatform::WKError::kNotConnectedToInternet,
       "The Internet connection appears to be offline."},
      provisional);
  VeskPlatform::MainQueue::shared().drain();
}

// Every page whose address starts with `address` fails to load from now on: before any content
// arrives (no connection), or, with `provisional` false, after the page started to arrive.
inline void failPagesAt(const std::string& address, bool provisional = true) {
  VeskPlatform::ScriptedPage failing;
  failing.outcome = provisional ? VeskPlatform::ScriptedPage::Outcome::failProvisional
                                : VeskPlatform::ScriptedPage::Outcome::fail;
  VeskPlatform::ScriptedWebEngine::script(address + "*", failing);
}

}  // namespace VeskTesting
