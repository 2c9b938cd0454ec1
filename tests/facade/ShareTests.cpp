// The share records and the China flavour's system share sheet, played through to the game's
// delegate.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "China/CHShareManager.h"
#include "VeskAPI/VeskAPI.h"
#include "core/LogTestSupport.h"
#include "facade/LogLines.h"
#include "platform/uikit/UIActivityViewController.h"

using namespace VeskAPI;
using VeskPlatform::UIActivityItem;
using VeskPlatform::UIActivityViewController;
using VeskPlatform::UIViewController;
using VeskPlatform::URL;

namespace {

// Reads the model from an empty object, a full one, one with wrong kinds and an array. Whatever
// cannot be used ends as an empty text and never as an error.
TEST(ShareModelTest, TakesOnlyTheSevenFieldsAndOnlyTexts) {
  const ShareModel empty(nlohmann::json::object());
  for (const auto* field :
       {&empty.platform, &empty.shareTitle, &empty.shareText, &empty.shareImageURL,
        &empty.shareLinkURL, &empty.shareQuote, &empty.shareHashTag}) {
    EXPECT_EQ(*field, "");
  }

  const ShareModel all(nlohmann::json::parse(R"({
    "platform":"facebook","shareTitle":"t","shareText":"x","shareImageURL":"https://i/1.png",
    "shareLinkURL":"https://l/?a=1","shareQuote":"q","shareHashTag":"#h"})"));
  // Joining the seven texts in a fixed order checks them all at once: two swapped fields would
  // change the result.
  EXPECT_EQ(all.platform + all.shareTitle + all.shareText + all.shareImageURL + all.shareLinkURL +
                all.shareQuote + all.shareHashTag,
            "facebooktxhttps://i/1.pnghttps://l/?a=1q#h");

  // Names are case-sensitive, so "Platform" is ignored, and a value that is no text is not
  // converted. The one good field is kept in spite of its neighbours.
  const ShareModel odd(nlohmann::json::parse(R"({
    "Platform":"facebook","shareTitle":7,"shareText":null,"shareQuote":["q"],
    "shareHashTag":{"h":1},"shareLinkURL":true,"other":"z","shareImageURL":"kept"})"));
  EXPECT_EQ(odd.platform, "");
  EXPECT_EQ(odd.shareTitle, "");
  EXPECT_EQ(odd.shareText, "");
  EXPECT_EQ(odd.shareQuote, "");
  EXPECT_EQ(odd.shareHashTag, "");
  EXPECT_EQ(odd.shareLinkURL, "");
  EXPECT_EQ(odd.shareImageURL, "kept");

  // An array holds the word but has no members to look up, so the model stays empty.
  EXPECT_EQ(ShareModel(nlohmann::json::array({"platform"})).platform, "");
}

// Everything the game sees, in order: its delegate's calls and the SDK's log lines.
class ShareSheetTest : public VeskTesting::AppTest {
 protected:
  // Writes the game's calls into the same list as the log lines, which is what lets the tests
  // check the order between the two. It refers to the fixture, so it must not be used after the
  // test is gone; TearDown unsets it.
  class Delegate : public VeskTesting::NullDelegate {
   public:
    explicit Delegate(ShareSheetTest& test) : test_(test) {}
    void onSocialShareSuccess() override { test_.add("success"); }
    void onSocialShareCancel() override { test_.add("cancel"); }
    void onSocialShareFailureWithResult(const std::string& result) override {
      test_.add("failure " + result);
    }

   private:
    ShareSheetTest& test_;
  };

  void SetUp() override { setSdkDelegate(std::make_shared<Delegate>(*this)); }
  void TearDown() override { setSdkDelegate(nullptr); }

  // Takes the lock because the log observer calls this on the logging thread while the test may be
  // reading.
  void add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Returns a copy made under the lock, so a test can go through it while further events arrive.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  // Shares on a fresh game controller and gives back the sheet it shows.
  std::shared_ptr<UIActivityViewController> share(std::optional<std::string> text,
                                                  std::optional<URL> url) {
    // An absent text or address stays absent in the model. The result is null when the controller
    // shows something other than a share sheet.
    CHShareModel model;
    model.text = std::move(text);
    model.url = std::move(url);
    CHShareManager::shared().systemShare(model, game);
    return std::dynamic_pointer_cast<UIActivityViewController>(game->presentedViewController());
  }

  // Dereferences the parsed address unchecked, so it is meant for well-formed literals.
  static URL url(const std::string& text) { return *URL::make(text); }
  // The exact JSON text the game receives. Only the channel's message varies; both codes and the
  // SDK's message are the same for every failure tested here.
  static std::string failure(const std::string& channelMessage) {
    return "failure {\"channel\":{\"code\":999,\"msg\":\"" + channelMessage +
           "\"},\"sdk\":{\"code\":300010,\"msg\":\"分享失败\"}}";
  }

  std::shared_ptr<UIViewController> game = std::make_shared<UIViewController>();

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  // Declared last and so destroyed first: its destructor removes the observer before the mutex and
  // the list used by the callback go away. Moving it above them would break that.
  VeskTesting::LogLines logLines{[this](const std::string& line) { add("log " + line); }};
};

TEST_F(ShareSheetTest, TheSheetHoldsTheTextThenTheAddress) {
  const URL link = url("https://example.com/page?id=3");
  struct Case {
    std::optional<std::string> text;
    std::optional<URL> url;
    std::vector<UIActivityItem> items;
  };
  // An empty text still makes an item, an absent one does not. With neither text nor address the
  // sheet is shown all the same, without items.
  const std::vector<Case> cases = {
      {"hello", std::nullopt, {std::string("hello")}},
      {"hello", link, {std::string("hello"), link}},
      {"", std::nullopt, {std::string("")}},
      {std::nullopt, link, {link}},
      {std::nullopt, std::nullopt, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each round needs a new controller, because one that already shows a sheet ignores the next.
    game = std::make_shared<UIViewController>();
    const auto sheet = share(cases[i].text, cases[i].url);
    ASSERT_NE(sheet, nullptr) << i;
    EXPECT_EQ(sheet->activityItems(), cases[i].items) << i;
  }
  // Showing a sheet reports nothing; events come only once it finishes, and none of these did.
  EXPECT_TRUE(events().empty());
}

TEST_F(ShareSheetTest, ACancelledSheetIsReportedAsAShareFailure) {
  const auto sheet = share("hello", url("https://example.com/page?id=3"));
  ASSERT_NE(sheet, nullptr);
  // The game gets the failure call, not onSocialShareCancel. The reason 取消分享 appears only in the
  // log line, and the channel message is empty.
  sheet->finishCancelled();

  EXPECT_EQ(game->presentedViewController(), nullptr);
  const auto seen = events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("level=warning"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find(" msg=分享失败 error-description=取消分享 "
                         "url=https://example.com/page?id=3"),
            std::string::npos)
      << seen[0];
  EXPECT_EQ(seen[1], failure(""));

  // The late completion must add neither a log line nor a second answer to the game.
  sheet->finishCompleted("message");  // a sheet finishes once
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(ShareSheetTest, AFailedShareCarriesTheErrorDescription) {
  // The description reaches both the log and the channel message, but the error's own code 5 does
  // not: the game still sees 999.
  share("hello", std::nullopt)->finishFailed("mail", {5, "网络不可用"});
  const auto seen = events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find(" msg=分享失败 error-description=网络不可用 url="), std::string::npos)
      << seen[0];
  // No address was shared, so the line ends right after "url=".
  EXPECT_EQ(seen[0].substr(seen[0].size() - 4), "url=");
  EXPECT_EQ(seen[1], failure("网络不可用"));
}

TEST_F(ShareSheetTest, ACompletedShareSendsSuccessBeforeLogging) {
  share("hello", std::nullopt)->finishCompleted("message");
  const auto seen = events();
  ASSERT_EQ(seen.size(), 2u);
  // The order is the reverse of a failure, where the log line comes before the delegate's call.
  EXPECT_EQ(seen[0], "success");
  EXPECT_NE(seen[1].find("level=info"), std::string::npos) << seen[1];
  EXPECT_NE(seen[1].find(" msg=分享成功"), std::string::npos) << seen[1];
}

TEST_F(ShareSheetTest, WithoutADelegateTheOutcomeIsOnlyLogged) {
  setSdkDelegate(nullptr);
  // Both shares use the same controller. That works because finishing the first sheet dismisses it
  // and leaves room for the second.
  share("a", std::nullopt)->finishCompleted("message");
  share("b", std::nullopt)->finishCancelled();
  const auto seen = events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find(" msg=分享成功"), std::string::npos);
  EXPECT_NE(seen[1].find(" msg=分享失败"), std::string::npos);
}

TEST_F(ShareSheetTest, ASheetThatCannotBePresentedStillAnswersTheGame) {
  CHShareModel model;
  model.text = "hello";
  // Without a controller to present on, no sheet exists that could finish later, so the answer has
  // to come from this call itself.
  CHShareManager::shared().systemShare(model, nullptr);

  // A controller that already shows a screen ignores the sheet.
  game->present(std::make_shared<UIViewController>(), false);
  CHShareManager::shared().systemShare(model, game);
  // The controller still shows the plain screen, so the cast gives null: the sheet did not replace
  // it.
  EXPECT_EQ(std::dynamic_pointer_cast<UIActivityViewController>(game->presentedViewController()),
            nullptr);

  const auto seen = events();
  // Two events for each attempt, with the failure call second, hence the indexes 1 and 3.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1], failure("The share sheet cannot be presented"));
  EXPECT_EQ(seen[3], failure("The share sheet cannot be presented"));
}

}  // namespace
