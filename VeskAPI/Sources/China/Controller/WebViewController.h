#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "China/Controller/WebControllerDelegate.h"
#include "platform/uikit/UIViewController.h"

namespace VeskAPI {

// The SDK's web screen, shown modally over the game. This headless page keeps what it was made
// with and reports to its delegate what the page does; the page's side (load outcome, messages,
// close) is driven through the deliver operations by whoever plays the page. Only an http(s)
// address is loaded: with any other address the page reports a load failure as soon as it is
// shown (on the main queue). Main thread only.
class WebViewController : public VeskPlatform::UIViewController {
 public:
  // Values of modalPresentationStyle.
  static constexpr int kPresentationFullScreen = 0;
  static constexpr int kPresentationCustom = 4;

  // width and height are per cent of the screen.
  WebViewController(std::string url, bool showNavigationBar, bool shouldShowToast,
                    bool addTransparentBg, double width, double height);

  std::string typeName() const override { return "WebViewController"; }

  const std::string& url() const { return url_; }
  bool showNavigationBar() const { return showNavigationBar_; }
  bool shouldShowToast() const { return shouldShowToast_; }
  bool addTransparentBg() const { return addTransparentBg_; }
  double width() const { return width_; }
  double height() const { return height_; }

  // Held weakly: the page never keeps its owner alive.
  std::weak_ptr<WebControllerDelegate> delegate;
  int modalPresentationStyle = kPresentationFullScreen;

  void viewDidLoad() override;

  // The page's side. Each reaches the delegate at once, if it is still alive.
  void deliverLoaded();
  void deliverLoadFailure(const std::string& error);
  // `dict` must be a JSON object; anything else is not a message and is dropped.
  void deliverMessage(const nlohmann::json& dict);
  void deliverClose();

 private:
  std::string url_;
  bool showNavigationBar_;
  bool shouldShowToast_;
  bool addTransparentBg_;
  double width_;
  double height_;
};

}  // namespace VeskAPI
