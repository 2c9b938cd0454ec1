#pragma once

#include <memory>
#include <optional>
#include <string>

#include "China/View/Base/CommonButton.h"
#include "China/View/Base/LinkTextView.h"
#include "platform/uikit/UIView.h"

namespace VeskAPI {

// The agreement prompt's view: a dimming mask over the game with a small white card in its
// middle that repeats the agreement sentence with its two links above a "我再看看" button and an
// agree button named after the caller's action. The owner sets agreeBtnText, then calls setupUI()
// once to build the card, and connects the two buttons. Main thread only.
class AgreementAlertView : public VeskPlatform::UIView {
 public:
  // A zero frame, black at half alpha, corner radius 5.
  AgreementAlertView();
  std::string typeName() const override { return "AgreementAlertView"; }

  // The agree button's title, read by setupUI(); no title when absent.
  std::optional<std::string> agreeBtnText = std::string("我已同意并确认注册");
  const double maskAlpha = 0.5;
  const double agreementTextSize = 11;

  // Each made on first access.
  const std::shared_ptr<LinkTextView>& agreementTextView();  // the sentence, no consent box
  const std::shared_ptr<CommonButton>& cancelBtn();          // secondary, "我再看看"
  const std::shared_ptr<CommonButton>& agreeBtn();           // primary, agreeBtnText
  const std::shared_ptr<VeskPlatform::UIView>& container();  // the white card

  // Builds and lays out the card: 300 x 110 in the middle, the sentence at its top, the two
  // buttons under it.
  void setupUI();

 private:
  std::shared_ptr<LinkTextView> agreementTextView_;
  std::shared_ptr<CommonButton> cancelBtn_;
  std::shared_ptr<CommonButton> agreeBtn_;
  std::shared_ptr<VeskPlatform::UIView> container_;
};

}  // namespace VeskAPI
