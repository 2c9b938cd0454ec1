/*
 * Makes the card's controls on demand and lays them out. The constructor places the title and the
 * content view; the add functions then attach optional controls, either inside the content view or
 * directly on the card. The orientation is read once, and the layout functions share it, so a card
 * does not adapt when the configuration changes later. Accessors only create a control: it has no
 * superview until its add function runs.
 */
#include "China/View/Base/BaseView.h"

#include "China/Controller/BaseController.h"
#include "China/View/Base/AgreementText.h"
#include "China/View/Base/PageColors.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/Version.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;
using VeskPlatform::UIFont;

namespace {
const VeskPlatform::UIColor kWhite{1, 1, 1, 1};
const VeskPlatform::UIColor kBlack{0, 0, 0, 1};
}  // namespace

// landscape_ is set before the body because setupUI() reads it. During construction the virtual
// call reaches BaseView::setupUI() even when a subclass overrides it, so a subclass has to start
// its own building from its own constructor.
BaseView::BaseView(VeskPlatform::CGRect frame) : UIView(frame), landscape_(isLandscapeLayout()) {
  backgroundColor = kWhite;
  cornerRadius = 5;
  setupUI();
}

const std::shared_ptr<VeskPlatform::UIView>& BaseView::contentView() {
  if (!contentView_) {
    contentView_ = std::make_shared<VeskPlatform::UIView>();
    contentView_->accessibilityIdentifier = "contentView";
  }
  return contentView_;
}

const std::shared_ptr<VeskPlatform::UILabel>& BaseView::titleLabel() {
  if (!titleLabel_) {
    titleLabel_ = std::make_shared<VeskPlatform::UILabel>();
    titleLabel_->setText("VARLOSK通行证");
    titleLabel_->font = UIFont::boldSystemFont(18);
    titleLabel_->textColor = kBlack;
    titleLabel_->textAlignment = VeskPlatform::NSTextAlignment::center;
  }
  return titleLabel_;
}

const std::shared_ptr<VeskPlatform::UIButton>& BaseView::closeBtn() {
  if (!closeBtn_) {
    closeBtn_ = std::make_shared<VeskPlatform::UIButton>();
    closeBtn_->accessibilityIdentifier = "closeBtn";
    closeBtn_->setImage(Util::getImage("DaduDIDResource.bundle", "china_login_close"));
    closeBtn_->setTitleColor(kThemeColor());
  }
  return closeBtn_;
}

const std::shared_ptr<VeskPlatform::UILabel>& BaseView::subTitleLabel() {
  if (!subTitleLabel_) {
    subTitleLabel_ = std::make_shared<VeskPlatform::UILabel>();
    subTitleLabel_->font = UIFont::boldSystemFont(16);
    subTitleLabel_->textColor = kTextColor();
  }
  return subTitleLabel_;
}

const std::shared_ptr<VeskPlatform::UIButton>& BaseView::rightBtn() {
  if (!rightBtn_) {
    rightBtn_ = std::make_shared<VeskPlatform::UIButton>();
    rightBtn_->accessibilityIdentifier = "rightBtn";
    rightBtn_->setTitle("返回账号登录");
    rightBtn_->setTitleColor(kThemeColor());
    rightBtn_->titleFont = UIFont::boldSystemFont(12);
    // The negative inset extends the content area 15 points past the button's right edge, which
    // moves the title to the right.
    rightBtn_->contentEdgeInsets.right = -15;
  }
  return rightBtn_;
}

const std::shared_ptr<LinkTextView>& BaseView::agreementView() {
  if (!agreementView_) {
    agreementView_ = std::make_shared<LinkTextView>();
    agreementView_->accessibilityIdentifier = "agreementView";
    // The addresses are taken when the line is first made; a configuration loaded afterwards does
    // not change the links of this card.
    agreementView_->textPack()->setAttributedText(
        linkedText("我已阅读并同意 VARLOSK通行证 用户使用协议和隐私政策",
                   {{"用户使用协议", serviceAgreementAddress()}, {"隐私政策", privacyPolicyAddress()}},
                   kHintColor(), UIFont::systemFont(10)));
    agreementView_->setupUI(LinkTextView::kWithAgreeBox);
  }
  return agreementView_;
}

const std::shared_ptr<VeskPlatform::UILabel>& BaseView::versionLabel() {
  if (!versionLabel_) {
    versionLabel_ = std::make_shared<VeskPlatform::UILabel>();
    versionLabel_->setText(Version::channelVersion);
    versionLabel_->font = UIFont::systemFont(10);
    versionLabel_->textColor = kHintColor();
    versionLabel_->alpha = 0.7;
  }
  return versionLabel_;
}

void BaseView::setupUI() {
  const auto& title = titleLabel();
  const auto& content = contentView();
  addSubview(title);
  addSubview(content);
  const bool landscape = landscape_;
  // The content view hangs from the title, so this offset moves both. In landscape the title takes
  // 20 to 50 and the content starts at 55; in portrait they are 40 to 70 and 75.
  title->makeConstraints([&](ConstraintMaker& make) {
    make.centerX().equalToSuperview();
    make.top().equalToSuperview().offset(landscape ? 20 : 40);
    make.size(200, 30);
  });
  // Offsets from the right and bottom edges are negative to point inwards. A landscape card 400
  // points wide leaves 400 - 40 - 40 = 320 for the content.
  content->makeConstraints([&](ConstraintMaker& make) {
    make.left().equalToSuperview().offset(landscape ? 40 : 20);
    make.right().equalToSuperview().offset(landscape ? -40 : -20);
    make.top().equalTo(title->anchor(LayoutAttribute::bottom)).offset(5);
    make.bottom().equalToSuperview().offset(-10);
  });
}

void BaseView::addSubTitleLabel() {
  const auto& label = subTitleLabel();
  contentView()->addSubview(label);
  const bool landscape = landscape_;
  label->makeConstraints([&](ConstraintMaker& make) {
    make.attributes({LayoutAttribute::top, LayoutAttribute::left}).equalToSuperview();
    make.size(120, landscape ? 30 : 50);
  });
}

// Call addSubTitleLabel() first: the button is centred on the subtitle, and without that call the
// accessor yields a label that is in no view. With the portrait subtitle 50 high the centre is at
// 25, so the button takes 10 to 40.
void BaseView::addRightBtn() {
  const auto& button = rightBtn();
  const auto& label = subTitleLabel();
  contentView()->addSubview(button);
  button->makeConstraints([&](ConstraintMaker& make) {
    make.right().equalToSuperview();
    make.centerY().equalTo(label->anchor(LayoutAttribute::centerY));
    make.size(90, 30);
  });
}

void BaseView::addAgreementView() {
  const auto& line = agreementView();
  contentView()->addSubview(line);
  const bool landscape = landscape_;
  line->makeConstraints([&](ConstraintMaker& make) {
    make.centerX().equalToSuperview();
    make.bottom().equalToSuperview().offset(landscape ? -3 : -20);
    make.size(280, 20);
  });
}

// Placed on the card itself, so the content view's side margins do not shift it from the corner.
void BaseView::addCloseBtn() {
  const auto& button = closeBtn();
  addSubview(button);
  button->makeConstraints([&](ConstraintMaker& make) {
    make.top().equalToSuperview().offset(10);
    make.right().equalToSuperview().offset(-10);
    make.size(40, 40);
  });
}

void BaseView::addVersionLabel() {
  const auto& label = versionLabel();
  addSubview(label);
  // No size is given: the label takes the size of its text and grows up and left from the corner.
  label->makeConstraints([&](ConstraintMaker& make) {
    make.bottom().equalToSuperview().offset(-8);
    make.right().equalToSuperview().offset(-10);
  });
}

}  // namespace VeskAPI
