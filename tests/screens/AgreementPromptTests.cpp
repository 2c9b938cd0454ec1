// The consent prompt: its opening is tracked whether or not the caller shows it, its card repeats
// the agreement sentence with the caller's button, and its ways out (cancel, agree) close it, run
// the caller's step only on agreement, and track the caller's page source.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "China/Controller/AgreementAlertController.h"
#include "China/Controller/BaseController.h"
#include "China/VeskViewController.h"
#include "China/View/AgreementAlertView.h"
#include "China/View/Base/AgreementText.h"
#include "platform/uikit/UIScreen.h"
#include "screens/LoginPageSupport.h"

using namespace VeskAPI;
using VeskPlatform::CGRect;
using VeskPlatform::UIViewController;

namespace {

using Strings = std::vector<std::string>;

class AgreementPrompt : public VeskTesting::LoginPageTest {
 protected:
  void SetUp() override {
    LoginPageTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(begin());
  }
  // A page of the SDK that asks for consent, shown in the round's game controller.
  std::shared_ptr<BaseController> showHost() {
    auto page = std::make_shared<BaseController>();
    VeskViewController::present(page);
    return page;
  }
  // A prompt whose agree step counts its runs and notes whether the prompt was still up then.
  std::shared_ptr<AgreementAlertController> makePrompt(
      const std::shared_ptr<UIViewController>& host, const std::string& pageSource = "login",
      const std::string& text = "我已同意并确认登录") {
    const std::weak_ptr<UIViewController> presenter = host;
    return std::make_shared<AgreementAlertController>(
        text, pageSource,
        [this, presenter] {
          ++agreed;
          const auto page = presenter.lock();
          promptUpWhenAgreed = page && page->presentedViewController() != nullptr;
        },
        host);
  }

  int agreed = 0;
  bool promptUpWhenAgreed = false;
};

TEST_F(AgreementPrompt, MakingAPromptTracksItsOpeningOnceWhetherShownOrNot) {
  for (const std::string source : {"login", "register", "register_by_one_click_login"}) {
    SCOPED_TRACE(source);
    freshRound();
    const auto host = showHost();
    std::weak_ptr<AgreementAlertController> dropped = makePrompt(host, source);
    EXPECT_TRUE(dropped.expired());  // made and dropped, as a caller that only toasts does
    EXPECT_EQ(stepsOfRound(), Strings{"1061 tq_privacy_police_tip_open"});
    EXPECT_EQ(lastStep("tq_privacy_police_tip_open")["page_source"], source);
    EXPECT_EQ(host->presentedViewController(), nullptr);
  }
  EXPECT_EQ(agreed, 0);
}

TEST_F(AgreementPrompt, TheCardRepeatsTheSentenceWithTheCallersButtonOverADimmedScreen) {
  config().service_agreement = "https://example.test/terms";
  const auto host = showHost();
  host->present(makePrompt(host), false);
  const auto view = std::dynamic_pointer_cast<AgreementAlertView>(
      VeskPlatform::ViewFinder::firstOfKind<AgreementAlertView>(shown()));
  ASSERT_TRUE(view);
  shown()->layoutIfNeeded();

  const auto screen = VeskPlatform::UIScreen::mainBounds();
  EXPECT_EQ(view->frame(), screen);
  EXPECT_EQ(view->backgroundColor, (VeskPlatform::UIColor{0, 0, 0, 0.5}));
  EXPECT_EQ(view->cornerRadius, 5);
  const auto& card = view->container();
  EXPECT_EQ(card->frame(), (CGRect{(screen.width - 300) / 2, (screen.height - 110) / 2, 300, 110}));
  EXPECT_EQ(card->cornerRadius, 5);
  EXPECT_EQ(view->agreementTextView()->frame(), (CGRect{15, 15, 270, 20}));
  EXPECT_EQ(view->cancelBtn()->frame(), (CGRect{20, 50, 95, 40}));
  EXPECT_EQ(view->agreeBtn()->frame(), (CGRect{130, 50, 150, 40}));
  EXPECT_EQ(view->cancelBtn()->currentTitle(), "我再看看");
  EXPECT_EQ(view->agreeBtn()->currentTitle(), "我已同意并确认登录");
  EXPECT_TRUE(shown()->layoutWarnings().empty());

  const std::string sentence = "请认真阅读并同意《用户使用协议》和《隐私政策》";
  const auto text = view->agreementTextView()->textPack()->attributedText();
  EXPECT_EQ(text.string, sentence);
  ASSERT_EQ(text.links.size(), 2u);
  EXPECT_EQ(text.links[0].location, sentence.find("《用户使用协议》"));
  EXPECT_EQ(text.links[0].url, "https://example.test/terms");
  EXPECT_EQ(text.links[1].location, sentence.find("《隐私政策》"));
  EXPECT_EQ(text.links[1].url, privacyPolicyAddress());
  EXPECT_TRUE(view->agreementTextView()->agreeBtn()->superview() == nullptr);  // no consent box

  // Without a caller's text the view keeps its own; with none at all the button has no title.
  const struct {
    std::optional<std::string> text;
    std::string title;
  } titles[] = {{std::string("我已同意并确认注册"), "我已同意并确认注册"}, {std::nullopt, ""}};
  for (const auto& t : titles) {
    auto alone = std::make_shared<AgreementAlertView>();
    if (!t.text) alone->agreeBtnText.reset();
    alone->setupUI();
    EXPECT_EQ(alone->agreeBtn()->currentTitle(), t.title);
  }
}

TEST_F(AgreementPrompt, CancellingClosesItAndRunsNothing) {
  const auto host = showHost();
  host->present(makePrompt(host, "register", "我已同意并确认注册"), false);
  ASSERT_TRUE(showsText("我已同意并确认注册"));
  ASSERT_NO_FATAL_FAILURE(tap("我再看看"));
  EXPECT_EQ(host->presentedViewController(), nullptr);
  EXPECT_EQ(agreed, 0);
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1061 tq_privacy_police_tip_open", "1063 tq_privacy_police_tip_cancel"}));
  EXPECT_EQ(lastStep("tq_privacy_police_tip_cancel")["page_source"], "register");
}

TEST_F(AgreementPrompt, AgreeingClosesItThenRunsTheCallersStepOnce) {
  const auto host = showHost();
  std::weak_ptr<AgreementAlertController> prompt;
  {
    auto made = makePrompt(host);
    prompt = made;
    host->present(made, false);
  }
  ASSERT_NO_FATAL_FAILURE(tap("agreeBtn"));
  EXPECT_EQ(agreed, 1);
  EXPECT_FALSE(promptUpWhenAgreed);
  EXPECT_EQ(host->presentedViewController(), nullptr);
  EXPECT_TRUE(prompt.expired());
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1061 tq_privacy_police_tip_open", "1062 tq_privacy_police_tip_agree"}));
  EXPECT_EQ(lastStep("tq_privacy_police_tip_agree")["page_source"], "login");
}

TEST_F(AgreementPrompt, APromptLeftOpenGoesWithItsPage) {
  auto host = std::make_shared<BaseController>();
  host->loadViewIfNeeded();
  std::weak_ptr<AgreementAlertController> prompt;
  {
    auto made = makePrompt(host);
    prompt = made;
    host->present(made, false);
  }
  ASSERT_FALSE(prompt.expired());
  EXPECT_EQ(prompt.lock()->controller.lock(), host);

  const std::weak_ptr<UIViewController> page = host;
  host.reset();
  EXPECT_TRUE(page.expired());
  EXPECT_TRUE(prompt.expired());
}

}  // namespace
