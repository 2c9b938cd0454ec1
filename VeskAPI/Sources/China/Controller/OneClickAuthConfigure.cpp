// How the carrier kit's authorisation page looks when the one-click login page asks for it: the
// kit's settings, the SDK's own content in the kit's custom area, the hint shown when the
// agreement box is not ticked, and the window layout for the configured orientation. Main thread.
#include <chrono>

#include "China/Controller/OneClickLoginController.h"
#include "China/Controller/PageActions.h"
#include "China/View/Base/AgreementText.h"
#include "China/View/Base/CommonButton.h"
#include "China/View/Base/PaddingLabel.h"
#include "China/View/Base/PageColors.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/Version.h"
#include "platform/foundation/MainQueue.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"

namespace VeskAPI {

using VeskPlatform::CarrierAuthPageConfiguration;
using VeskPlatform::CarrierAuthPageLayout;
using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;
using VeskPlatform::UIColor;
using VeskPlatform::UIFont;
using VeskPlatform::UIView;

namespace {

constexpr const char* kResourceBundle = "DaduDIDResource.bundle";
constexpr UIColor kWhite{1, 1, 1, 1};
constexpr UIColor kBlack{0, 0, 0, 1};
// Written as `2.0 / 3` because the integer division `2 / 3` would give 0, which is black.
constexpr UIColor kLightGray{2.0 / 3, 2.0 / 3, 2.0 / 3, 1};

// Where the SDK's content sits in the custom area, by orientation.
struct CustomAreaTops {
  // The first two are distances from the top of the custom area; the last two are gaps below the
  // element before.
  double title;
  double notice;
  double noticeToSeparator;
  double separatorToButton;
};

// The label comes back without a parent; the caller adds it to a view before setting constraints
// that refer to the superview.
std::shared_ptr<VeskPlatform::UILabel> makeLabel(const std::string& text, const UIFont& font,
                                                 const UIColor& color) {
  auto label = std::make_shared<VeskPlatform::UILabel>();
  label->setText(text);
  label->font = font;
  label->textColor = color;
  return label;
}

// The title, the registration notice, a separator, the other-account button and the version.
void drawCustomArea(const std::shared_ptr<UIView>& area, const CustomAreaTops& tops,
                    const std::shared_ptr<OneClickLoginController>& page) {
  const auto title = makeLabel("VARLOSK通行证", UIFont::boldSystemFont(18), kBlack);
  title->textAlignment = VeskPlatform::NSTextAlignment::center;
  area->addSubview(title);
  title->makeConstraints([&](ConstraintMaker& make) {
    make.centerX().equalToSuperview();
    make.top().equalToSuperview().offset(tops.title);
    make.size(200, 30);
  });

  const auto notice = makeLabel("使用未注册过本平台的手机号登录，将会视为注册账号",
                                UIFont::systemFont(10), kHintColor());
  notice->textAlignment = VeskPlatform::NSTextAlignment::center;
  area->addSubview(notice);
  notice->makeConstraints([&](ConstraintMaker& make) {
    make.top().equalToSuperview().offset(tops.notice);
    make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
    make.height().equalTo(15);
  });

  const auto separator = std::make_shared<UIView>();
  separator->backgroundColor = kHintColor();
  area->addSubview(separator);
  separator->makeConstraints([&](ConstraintMaker& make) {
    make.left().equalToSuperview().inset(20);
    make.right().equalToSuperview().inset(20);
    make.height().equalTo(0.5);
    // The separator hangs from the notice and the button from the separator, so moving the notice
    // moves all three. In landscape the separator is at 180 + 15 + 50 = 245 and the button at 245
    // + 0.5 + 20 = 265.5, ending at 309.5. In portrait they are at 240 + 15 + 75 = 330 and 330.5 +
    // 30 = 360.5, and the button ends at 404.5.
    make.top().equalTo(notice->anchor(LayoutAttribute::bottom)).offset(tops.noticeToSeparator);
  });

  const auto other = std::make_shared<CommonButton>(false);
  other->accessibilityIdentifier = "otherLoginBtn";
  other->setTitle("其他类型账号登录/注册");
  // Like every control's target, the page is held weakly: the kit's page is presented by it.
  addTapTarget(*other, std::weak_ptr<OneClickLoginController>(page),
               &OneClickLoginController::otherLoginAction);
  area->addSubview(other);
  other->makeConstraints([&](ConstraintMaker& make) {
    make.top().equalTo(separator->anchor(LayoutAttribute::bottom)).offset(tops.separatorToButton);
    make.height().equalTo(44);
    make.left().equalToSuperview().inset(20);
    make.right().equalToSuperview().inset(20);
  });

  const auto version = makeLabel(Version::channelVersion, UIFont::systemFont(10), kHintColor());
  version->alpha = 0.7;
  area->addSubview(version);
  // Pinned to the bottom right corner and so independent of the orientation's tops.
  version->makeConstraints([](ConstraintMaker& make) {
    make.bottom().equalToSuperview().inset(8);
    make.right().equalToSuperview().inset(10);
  });
}

// The hint over the kit's window: shown for a second, then faded out and removed.
void drawAgreementHint(const std::shared_ptr<UIView>& view) {
  auto hint = std::make_shared<PaddingLabel>();
  hint->accessibilityIdentifier = "agreementHint";
  hint->backgroundColor = kBlack;
  hint->setText("请认真阅读【用户使用协议和隐私政策】后勾选");
  // Zero means no line limit, so the sentence can wrap inside the 200 by 60 box.
  hint->numberOfLines = 0;
  hint->textColor = kWhite;
  hint->textAlignment = VeskPlatform::NSTextAlignment::center;
  hint->clipsToBounds = true;
  hint->font = UIFont::systemFont(16);
  hint->cornerRadius = 5;
  view->addSubview(hint);
  hint->makeConstraints([](ConstraintMaker& make) {
    make.center().equalToSuperview();
    make.size(200, 60);
  });
  // The delayed work must not keep the hint alive: if the kit's window goes away within that
  // second, `lock()` finds nothing and the fade is skipped.
  const std::weak_ptr<PaddingLabel> weakHint = hint;
  VeskPlatform::MainQueue::shared().asyncAfter(std::chrono::seconds(1), [weakHint] {
    const auto label = weakHint.lock();
    if (!label) return;
    // The fade takes another second, so the hint is removed about two seconds after it was shown.
    // The completion holds the hint weakly and looks it up again, because `label` is gone by the
    // time it runs.
    UIView::animate(
        1, [&] { label->alpha = 0; },
        [weakHint](bool) {
          if (const auto gone = weakHint.lock()) gone->removeFromSuperview();
        });
  });
}

}  // namespace

// Builds a new configuration at each call, with the layout for the orientation at that moment.
// `viewWillAppear` hands it to the kit.
CarrierAuthPageConfiguration OneClickLoginController::authConfigure() {
  CarrierAuthPageConfiguration c;
  c.viewController = weakSelf<OneClickLoginController>();
  // The login page closes the kit's page itself with `dismissAuthPage`, which lets it stay open
  // until Passport has answered. The handlers that push another page close it first, without
  // animation.
  c.manualDismiss = true;
  c.presentAnimated = false;
  c.dismissAnimated = false;
  c.autorotate = false;
  c.showAsWindow = true;
  c.windowCornerRadius = 5;
  c.navigationBarTransparent = true;
  c.navigationBottomLineHidden = true;
  c.navigationBackButtonAtRight = true;
  // Without its image the kit keeps its own back button.
  c.agreementPageBackImage = Util::getImage(kResourceBundle, "barItem_back_normal");
  c.agreementPageNavigationImage = Util::creatImageWithColor(kWhite);
  c.numberColor = kBlack;
  c.numberFont = UIFont::boldSystemFont(26);
  c.sloganHidden = true;
  c.loginButtonTitle = "使用本机号码一键登录";
  c.loginButtonFont = UIFont::systemFont(16);
  c.loginButtonBackgroundColor = kThemeColor();
  c.loginButtonCornerRadius = 5;
  c.loginButtonTitleColor = kWhite;
  c.firstAgreement =
      CarrierAuthPageConfiguration::Agreement{"《用户使用协议》", serviceAgreementAddress()};
  c.secondAgreement =
      CarrierAuthPageConfiguration::Agreement{"《隐私政策》", privacyPolicyAddress()};
  c.agreementTextColor = kLightGray;
  c.agreementNameColor = kThemeColor();
  c.agreementAlignment = VeskPlatform::NSTextAlignment::center;
  c.agreementFont = UIFont::systemFont(10);
  c.agreementLineSpacing = 2.0;
  c.checkBoxSize = VeskPlatform::CGSize{30, 30};
  c.checkBoxHidden = false;
  // The box starts unticked, so consent has to come from the player; `drawAgreementHint` is the
  // reminder when it is missing.
  c.checkBoxTicked = false;
  c.checkBoxTickedImage = Util::getImage(kResourceBundle, "china_login_selected");
  c.checkBoxUntickedImage = Util::getImage(kResourceBundle, "china_login_unselected");
  c.checkBoxImageInsets = VeskPlatform::UIEdgeInsets{-3, 0, 0, 0};
  c.checkBoxAlignedToTextTop = true;
  c.loadingSize = VeskPlatform::CGSize{60, 60};
  c.loadingStyle = 1;
  c.loadingColor = kWhite;
  c.loadingBackgroundColor = kBlack;
  c.loadingCornerRadius = 5;
  c.agreementHintBuilder = drawAgreementHint;

  // A button of the SDK's own, so that a tap reaches `closeAction`, which closes the kit's page
  // and then cancels the login.
  auto close = std::make_shared<VeskPlatform::UIButton>(VeskPlatform::CGRect{0, 0, 40, 40});
  close->accessibilityIdentifier = "closeBtn";
  close->setTitleColor(kThemeColor());
  close->setImage(Util::getImage(kResourceBundle, "china_login_close"));
  addTapTarget(*close, weakSelf<OneClickLoginController>(), &OneClickLoginController::closeAction);
  c.navigationRightItem = std::move(close);

  const bool landscape = isLandscapeLayout();
  const CustomAreaTops tops =
      landscape ? CustomAreaTops{20, 180, 50, 20} : CustomAreaTops{40, 240, 75, 30};
  // The builder runs later, when the kit has its custom area ready. The distances are copied in
  // and the page is held strongly, so both are still valid then.
  c.customAreaBuilder =
      [tops, page = strongSelf<OneClickLoginController>()](const std::shared_ptr<UIView>& area) {
        drawCustomArea(area, tops, page);
      };
  // Only the layout of the current orientation is filled in; the other keeps its default. This
  // goes with `autorotate` being off.
  if (isLandscapeLayout()) {
    c.landscapeLayout = orientationLayout();
  } else {
    c.portraitLayout = orientationLayout();
  }
  return c;
}

// The window has the SDK's card size and is centred on this page's view, so the view's bounds must
// already be the final ones. Bounds of 800 by 400 from the origin give the centre (400, 200).
CarrierAuthPageLayout OneClickLoginController::orientationLayout() {
  const bool landscape = isLandscapeLayout();
  const auto bounds = view()->bounds();
  CarrierAuthPageLayout layout;
  layout.width = kSDKViewWidth;
  layout.height = kSDKViewHeight;
  layout.center = VeskPlatform::CGPoint{bounds.midX(), bounds.midY()};
  // These tops interlock with `CustomAreaTops`, so change them together. Counted from one shared
  // top edge, the portrait login button spans 170 to 214, the notice 240 to 255, the agreement 270
  // to 310, and the separator follows at 330. In landscape the same order is 130 to 174, 180 to
  // 195, 200 to 240, and 245.
  layout.numberTop = landscape ? 80 : 110;
  layout.numberLeft = 20;
  // The right-hand values are the left ones negated, for an equal margin on both sides.
  layout.numberRight = -20;
  layout.loginButtonLeft = 20;
  layout.loginButtonRight = -20;
  layout.loginButtonTop = landscape ? 130 : 170;
  layout.loginButtonHeight = 44;
  layout.agreementTop = landscape ? 200 : 270;
  layout.agreementHeight = 40;
  layout.agreementWidth = 280;
  layout.agreementLeft = 50;
  return layout;
}

}  // namespace VeskAPI
