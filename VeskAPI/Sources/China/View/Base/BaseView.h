#pragma once

#include <memory>
#include <string>

#include "China/View/Base/LinkTextView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIView.h"

namespace VeskAPI {

// The white card of the China pages (corner radius 5): a title, a content view for the page's
// own controls, and controls a page adds as it needs them (subtitle, back button, agreement line,
// close button, version label). Each control is made on first access and kept; one that nobody
// adds is never shown. The layout (landscape or portrait) is chosen from the configuration when
// the card is made.
//
// Card subclasses add their controls in setupSubviews(), which they call from their constructor.
// Main thread only.
class BaseView : public VeskPlatform::UIView {
 public:
  explicit BaseView(VeskPlatform::CGRect frame = {});
  std::string typeName() const override { return "BaseView"; }

  bool isLandscape() const { return landscape_; }

  const std::shared_ptr<VeskPlatform::UIView>& contentView();
  const std::shared_ptr<VeskPlatform::UILabel>& titleLabel();      // "VARLOSK通行证"
  const std::shared_ptr<VeskPlatform::UIButton>& closeBtn();       // no action of its own
  const std::shared_ptr<VeskPlatform::UILabel>& subTitleLabel();   // text set by the page
  const std::shared_ptr<VeskPlatform::UIButton>& rightBtn();       // "返回账号登录", no action
  const std::shared_ptr<LinkTextView>& agreementView();            // box and agreement sentence
  const std::shared_ptr<VeskPlatform::UILabel>& versionLabel();    // the channel version

  // Adds the title and the content view (called by the constructor).
  virtual void setupUI();
  // Add the named control to the content view (subtitle, back button, agreement line) or to the
  // card (close button, version label) and lay it out.
  virtual void addSubTitleLabel();
  virtual void addRightBtn();
  virtual void addAgreementView();
  virtual void addCloseBtn();
  virtual void addVersionLabel();
  // Hook for card subclasses; the base adds nothing.
  virtual void setupSubviews() {}

 private:
  bool landscape_;
  std::shared_ptr<VeskPlatform::UIView> contentView_;
  std::shared_ptr<VeskPlatform::UILabel> titleLabel_;
  std::shared_ptr<VeskPlatform::UIButton> closeBtn_;
  std::shared_ptr<VeskPlatform::UILabel> subTitleLabel_;
  std::shared_ptr<VeskPlatform::UIButton> rightBtn_;
  std::shared_ptr<LinkTextView> agreementView_;
  std::shared_ptr<VeskPlatform::UILabel> versionLabel_;
};

}  // namespace VeskAPI
