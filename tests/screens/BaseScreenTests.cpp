// The base of the China pages: the card's layout in both orientations, its agreement line, and
// closing the SDK's pages or cancelling a login.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "China/Controller/BaseController.h"
#include "China/VeskViewController.h"
#include "China/View/Base/AgreementText.h"
#include "China/View/Base/BaseView.h"
#include "VeskAPI/ConfigModel.h"
#include "screens/ScreenTestSupport.h"
#include "platform/uikit/UIApplication.h"

using namespace VeskAPI;
using VeskPlatform::CGRect;
using VeskPlatform::UIViewController;

namespace {

// Checks the base page and card through a fresh configuration and an empty game controller
// installed for each test. Tests change the installed configuration through the shared `config`
// pointer, then build a new card or view and read its frames, texts and links. The closing test
// goes through the presenting code instead, and reads the outcome from the game controller's
// children and the delegate's recorded calls.
class BaseScreenTest : public VeskTesting::ChinaTest {
 protected:
  void SetUp() override {
    ChinaTest::SetUp();
    config = std::make_shared<ConfigModel>();
    setConfigModel(config);
    setGameRootController(game);
  }
  // Clears both globals before the base teardown, the reverse of SetUp, so neither the
  // configuration nor the game controller stays installed after the test.
  void TearDown() override {
    setGameRootController(nullptr);
    setConfigModel(nullptr);
    ChinaTest::TearDown();
  }
  // A card with every optional control, laid out at the page size.
  std::shared_ptr<BaseView> fullCard() {
    // Built anew on each call because the size depends on the orientation: set `sdk_orientation`
    // before calling fullCard().
    const BaseController sizing;
    auto card = std::make_shared<BaseView>(CGRect{0, 0, double(sizing.kSDKViewWidth),
                                                  double(sizing.kSDKViewHeight)});
    card->addSubTitleLabel();
    card->addRightBtn();
    card->addAgreementView();
    card->addCloseBtn();
    card->addVersionLabel();
    // The tests read frames straight after this call, so the layout pass has to run here.
    card->layoutIfNeeded();
    return card;
  }

  std::shared_ptr<ConfigModel> config;
  std::shared_ptr<UIViewController> game = std::make_shared<UIViewController>();
};

// Only "1" gives the wide 390 by 340 card; "0", an empty string and an unknown word all give the
// tall 340 by 450 one.
TEST_F(BaseScreenTest, TheOrientationSettingChoosesTheCardAndItsLayout) {
  const struct {
    std::string orientation;
    CGRect card, title, content, subtitle, agreement;
  } cases[] = {
      {"1", {0, 0, 390, 340}, {95, 20, 200, 30}, {40, 55, 310, 275}, {0, 0, 120, 30},
       {15, 252, 280, 20}},
      {"0", {0, 0, 340, 450}, {70, 40, 200, 30}, {20, 75, 300, 365}, {0, 0, 120, 50},
       {10, 325, 280, 20}},
      {"", {0, 0, 340, 450}, {70, 40, 200, 30}, {20, 75, 300, 365}, {0, 0, 120, 50},
       {10, 325, 280, 20}},
      {"landscape", {0, 0, 340, 450}, {70, 40, 200, 30}, {20, 75, 300, 365}, {0, 0, 120, 50},
       {10, 325, 280, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    config->sdk_orientation = c.orientation;
    const auto card = fullCard();
    EXPECT_EQ(card->frame(), c.card);
    EXPECT_EQ(card->titleLabel()->frame(), c.title);
    EXPECT_EQ(card->contentView()->frame(), c.content);
    EXPECT_EQ(card->subTitleLabel()->frame(), c.subtitle);
    EXPECT_EQ(card->agreementView()->frame(), c.agreement);
    EXPECT_EQ(card->closeBtn()->frame(), (CGRect{c.card.width - 50, 10, 40, 40}));
    EXPECT_EQ(card->rightBtn()->frame().width, 90);
    // The right button is measured in the content view's coordinates: with "1" it ends at 310 and
    // is 90 wide, so it starts at 220. Its centre shares the subtitle's middle, 15 there and 25 on
    // the tall card.
    EXPECT_EQ(card->rightBtn()->frame().maxX(), c.content.width);
    EXPECT_EQ(card->rightBtn()->center().y, c.subtitle.midY());
    EXPECT_EQ(card->versionLabel()->frame().maxX(), c.card.width - 10);
    EXPECT_EQ(card->versionLabel()->frame().maxY(), c.card.height - 8);
    EXPECT_TRUE(card->layoutWarnings().empty());
  }
}

TEST_F(BaseScreenTest, ACardShowsOnlyTheControlsItAdds) {
  const auto card = std::make_shared<BaseView>(CGRect{0, 0, 390, 340});
  card->layoutIfNeeded();
  EXPECT_EQ(card->subviews().size(), 2u);  // title and content view
  EXPECT_TRUE(card->contentView()->subviews().empty());
  EXPECT_EQ(card->titleLabel()->text(), "VARLOSK通行证");
  EXPECT_EQ(card->cornerRadius, 5);
  // The button and the version label can be read here although neither was added: their accessors
  // work whether or not the control is on the card.
  EXPECT_EQ(card->rightBtn()->currentTitle(), "返回账号登录");
  EXPECT_EQ(card->versionLabel()->text(), "5.2.0");
}

TEST_F(BaseScreenTest, TheAgreementLineLinksTheFirstOccurrencesToTheConfiguredOrDefaultPages) {
  const std::string sentence = "我已阅读并同意 VARLOSK通行证 用户使用协议和隐私政策";
  // Returns a copy, so a result stays valid whatever happens later to the card or the
  // configuration.
  const auto linksOf = [](BaseView& card) { return card.agreementView()->textPack()->attributedText(); };

  auto unset = std::make_shared<BaseView>();
  const auto defaults = linksOf(*unset);
  EXPECT_EQ(defaults.string, sentence);
  ASSERT_EQ(defaults.links.size(), 2u);
  // Locations are byte offsets, as `find` gives them, not character counts. In UTF-8 the seven
  // leading characters take 21 bytes, the space 1, the Latin letters 7, the next three characters
  // 9 and the second space 1, so this link starts at 39 and the privacy one at 60.
  EXPECT_EQ(defaults.links[0].location, sentence.find("用户使用协议"));
  EXPECT_EQ(defaults.links[0].url, serviceAgreementAddress());
  EXPECT_NE(defaults.links[0].url.find("name="), std::string::npos);
  EXPECT_EQ(defaults.links[1].location, sentence.find("隐私政策"));
  EXPECT_NE(defaults.links[1].url, defaults.links[0].url);

  // Set before the next view is built; the test says nothing about views that already exist.
  config->service_agreement = "https://example.test/terms?a=1&b=2";
  config->privacy_policy = "http://example.test/privacy";
  auto configured = std::make_shared<BaseView>();
  const auto own = linksOf(*configured);
  ASSERT_EQ(own.links.size(), 2u);
  // The query string must come through unchanged, "&" included.
  EXPECT_EQ(own.links[0].url, "https://example.test/terms?a=1&b=2");
  EXPECT_EQ(own.links[1].url, "http://example.test/privacy");

  // A configured address that is not a web page links nothing.
  config->privacy_policy = "javascript:alert(1)";
  auto odd = std::make_shared<BaseView>();
  // The service address set above still applies, which leaves one link rather than none.
  EXPECT_EQ(linksOf(*odd).links.size(), 1u);

  // Only the first occurrence of a word becomes a link.
  const auto twice = linkedText("隐私政策 和 隐私政策", {{"隐私政策", "https://p.test/"}},
                                {0, 0, 0, 1}, VeskPlatform::UIFont::systemFont(10));
  ASSERT_EQ(twice.links.size(), 1u);
  EXPECT_EQ(twice.links[0].location, 0u);
}

TEST_F(BaseScreenTest, ClosingTakesTheWholeStackOffTheGameAndCancellingAlsoTellsTheGame) {
  VeskAPI::setSdkDelegate(delegate);
  const auto first = std::make_shared<BaseController>();
  const auto second = std::make_shared<BaseController>();
  VeskViewController::present(first);
  VeskViewController::present(second);
  // Both pages must share one stack under the game; this also guards the index [0] below.
  ASSERT_EQ(pages(*game), (std::vector<std::string>{"BaseController", "BaseController"}));
  // Held weakly so that the test does not keep the stack alive itself. `first` and `second` stay
  // strongly held, so expiry also shows that the pages do not own their navigation controller.
  std::weak_ptr<UIViewController> navigation = game->childViewControllers()[0];

  second->cancelLogin();
  EXPECT_TRUE(game->childViewControllers().empty());
  EXPECT_TRUE(game->view()->subviews().empty());
  EXPECT_TRUE(navigation.expired());
  // One report for the whole stack, not one per page.
  EXPECT_EQ(delegate->calls(), std::vector<std::string>{"loginCancel"});

  // A page on no navigation controller: closing changes nothing, cancelling still reports.
  const auto alone = std::make_shared<BaseController>();
  alone->closeSDKView();
  alone->cancelLogin();
  // The first entry is left from the stack above and the second comes from cancelLogin(); a report
  // from closeSDKView() would make three.
  EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"loginCancel", "loginCancel"}));
}

}  // namespace
