// The share module through the real shared libraries: Facebook link and photo shares through the
// share dialog stand-in, LINE text and image shares through the LINE app's address scheme, images
// read from the app's folders or fetched from a loopback server, every share answered once.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "VeskAPI/VeskAPI.h"
#include "facade/FacadeTestSupport.h"
#include "modules/ModuleTestSupport.h"
#include "platform/HttpTestServer.h"
#include "platform/foundation/AppContainer.h"
#include "platform/kits/FacebookShareKit.h"
#include "platform/kits/KitCallLog.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationTesting.h"
#include "platform/uikit/UIPasteboard.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/UIWindowTesting.h"
#include "support/listener/OwnProcess.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using VeskAPI::RouterManager;
using VeskAPI::ShareModel;
using VeskAPI::VeskCode;
using VeskAPI::VeskShareType;
using VeskPlatform::FacebookShareKit;
using VeskPlatform::KitCallLog;
using VeskPlatform::UIApplication;
using Strings = std::vector<std::string>;

// A PNG image of 3 x 2 pixels: a red, a green and a blue column.
const char kPNGBytes[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03\x00\x00\x00"
    "\x02\x08\x02\x00\x00\x00\x12\x16\xf1\x4d\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf"
    "\xc0\xc0\x00\xc1\x70\x16\x00\x3b\xd8\x05\xfb\xde\x10\x37\x65\x00\x00\x00\x00\x49\x45\x4e\x44"
    "\xae\x42\x60\x82";
std::string png() { return std::string(kPNGBytes, sizeof kPNGBytes - 1); }
constexpr std::size_t kImageByteLimit =
    std::size_t{10} * 1024 * 1024;  // the module's bound on image bytes

using Answers = VeskTesting::ModuleAnswers;

constexpr const char* kSucceeded = "0";
constexpr const char* kFailed = "300010 分享失败";
constexpr const char* kCancelled = "300011 取消分享";

std::shared_ptr<ShareModel> model(const json& fields) {
  return std::make_shared<ShareModel>(fields);
}

// The game on screen: a key window whose root controller presents a page of the game. No share
// dialog shown or kit call made yet, and the pasteboard holds what another app left there.
class ShareModuleTest : public VeskTesting::AppTest {
 protected:
  ShareModuleTest() {
    root->present(std::make_shared<VeskPlatform::UIViewController>(), false);
    window->makeKeyAndVisible();
    VeskPlatform::UIApplicationTesting::reset();
    UIApplication::shared().registerScheme("line");
    FacebookShareKit::shared().reset();
    KitCallLog::reset();
    VeskPlatform::UIPasteboard::general().setData("another app's text", "public.text");
  }

  // Shares and runs the main queue until the share was answered or a dialog is up.
  void share(VeskShareType type, const json& fields, Answers& answers) {
    const auto dialogs = FacebookShareKit::shared().shownDialogs().size();
    RouterManager::shareWith(type, model(fields), answers.completion());
    VeskPlatform::MainQueue::shared().runUntil(
        [&] {
          return answers.count() > 0 || FacebookShareKit::shared().shownDialogs().size() > dialogs;
        },
        std::chrono::seconds(60));
  }
  // A file under the app root (or the given folder) holding `bytes`.
  static std::string writeFile(
      const std::string& name, const std::string& bytes,
      const std::string& folder = VeskPlatform::AppContainer::documentsDirectory()) {
    fs::create_directories(folder);
    auto path = (fs::path(folder) / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static json lastShown() { return KitCallLog::calls("FacebookShare").back()["args"]; }
  std::size_t ignoredAnswers() const {
    return logs.containing("Share answer for no waiting share ignored").size();
  }

  VeskTesting::LogLines logs;
  std::shared_ptr<VeskPlatform::UIViewController> root =
      std::make_shared<VeskPlatform::UIViewController>();
  std::shared_ptr<VeskPlatform::UIWindow> window = std::make_shared<VeskPlatform::UIWindow>(root);
};

TEST_F(ShareModuleTest, ALinkShareShowsTheNativeDialogOnTheTopPageAndReportsItsOutcome) {
  struct Case {
    json fields;
    json content;
  };
  const std::vector<Case> contents = {
      {{{"shareLinkURL", "https://example.com/game?a=1"},
        {"shareQuote", "Come & play"},
        {"shareHashTag", "#vesk"},
        {"shareTitle", "not read"}},
       {{"type", "link"},
        {"contentURL", "https://example.com/game?a=<set>"},  // recorded masked
        {"quote", "Come & play"},
        {"hashtag", "#vesk"}}},
      {json::object(), {{"type", "link"}}},
  };
  using Fire = std::function<void(const VeskPlatform::ShareDialog&)>;
  const std::vector<std::pair<Fire, std::string>> outcomes = {
      {[](const auto& d) {
         d.fireCompleted({{"postId", "1"}});
       },
       kSucceeded},
      {[](const auto& d) {
         d.fireFailed({5, "dialog broke"});
       },
       kFailed},
      {[](const auto& d) { d.fireCancelled(); }, kCancelled},
  };
  for (const auto& c : contents) {
    for (const auto& [fire, expected] : outcomes) {
      Answers answers;
      share(VeskShareType::facebook, c.fields, answers);
      EXPECT_EQ(answers.count(), 0u);
      EXPECT_EQ(lastShown(),
                (json{{"mode", "native"}, {"from", "UIViewController"}, {"content", c.content}}));
      const auto dialog = FacebookShareKit::shared().lastShownDialog();
      // Shown on the page the root presents, not on the root itself.
      EXPECT_EQ(dialog->fromViewController, root->presentedViewController());
      fire(*dialog);
      EXPECT_EQ(answers.summary(), expected) << c.fields;
      EXPECT_EQ(answers.only().auth, nullptr);
      if (expected == kFailed) {
        EXPECT_EQ(answers.only().error->code, 5);
        EXPECT_EQ(answers.only().error->localizedDescription, "dialog broke");
      } else {
        EXPECT_FALSE(answers.only().error.has_value());
      }
    }
  }
}

TEST_F(ShareModuleTest, ALinkThatDoesNotParseFailsTheShareWithoutADialog) {
  Answers answers;
  share(VeskShareType::facebook, {{"shareLinkURL", "https://exa mple.com"}, {"shareQuote", "q"}},
        answers);
  EXPECT_EQ(answers.summary(), kFailed);
  EXPECT_TRUE(KitCallLog::calls("FacebookShare").empty());
}

TEST_F(ShareModuleTest, APhotoShareReadsTheImageFromTheAppsFoldersOnly) {
  const std::string outside = writeFile("outside.png", png(), fs::path(app.folder()) / "elsewhere");
  fs::create_directories(VeskPlatform::AppContainer::cachesDirectory());
  fs::create_symlink(outside, fs::path(VeskPlatform::AppContainer::cachesDirectory()) / "link.png");
  struct Case {
    std::string address;
    bool shown;
  };
  const std::vector<Case> cases = {
      {writeFile("shot.png", png()), true},
      {"file://" + writeFile("file.png", png()), true},
      {"Documents/shot.png", true},  // relative to the app root
      {writeFile("bundled.png", png(), app.bundlePath()), true},
      {writeFile("http-named.png", png()), true},  // "http" in a path makes it no address
      {writeFile("empty.png", ""), false},
      {writeFile("text.png", "not an image"), false},
      {writeFile("cut.png", png().substr(0, 40)), false},
      // A header claiming 3671775962 x 3671775962 pixels: refused without computing the product.
      {writeFile("huge.png", png().substr(0, 16) + std::string(8, '\xDA') + png().substr(24)),
       false},
      {VeskPlatform::AppContainer::documentsDirectory() + "/missing.png", false},
      {outside, false},
      {VeskPlatform::AppContainer::documentsDirectory() + "/../../elsewhere/outside.png", false},
      {VeskPlatform::AppContainer::cachesDirectory() + "/link.png", false},
      {"/etc/passwd", false},
      {"ftp://example.com/a.png", false},
  };
  for (const auto& c : cases) {
    Answers answers;
    const auto shown = KitCallLog::calls("FacebookShare").size();
    // With an image, the link fields are not read.
    share(VeskShareType::facebook,
          {{"shareImageURL", c.address}, {"shareLinkURL", "https://x.example"}}, answers);
    if (!c.shown) {
      EXPECT_EQ(answers.summary(), kFailed) << c.address;
      EXPECT_EQ(KitCallLog::calls("FacebookShare").size(), shown) << c.address;
      continue;
    }
    EXPECT_EQ(answers.count(), 0u) << c.address;
    EXPECT_EQ(lastShown(),
              (json{{"mode", "automatic"},
                    {"from", "UIViewController"},
                    {"content",
                     {{"type", "photo"},
                      {"photos", {{{"width", 3}, {"height", 2}, {"userGenerated", true}}}}}}}))
        << c.address;
    FacebookShareKit::shared().lastShownDialog()->fireCompleted();
    EXPECT_EQ(answers.summary(), kSucceeded) << c.address;
  }
}

TEST_F(ShareModuleTest, WithoutAScreenAFacebookShareFailsAtOnce) {
  const std::string image = writeFile("shot.png", png());
  const std::vector<std::function<void()>> screens = {
      [this] { window->rootViewController = nullptr; },
      [] { VeskPlatform::UIWindowTesting::resetKeyWindow(); },
  };
  for (const auto& takeAway : screens) {
    takeAway();
    for (const json& fields :
         {json{{"shareLinkURL", "https://example.com"}}, json{{"shareImageURL", image}}}) {
      Answers answers;
      share(VeskShareType::facebook, fields, answers);
      EXPECT_EQ(answers.summary(), kFailed) << fields;
    }
  }
  EXPECT_TRUE(KitCallLog::calls("FacebookShare").empty());
}

TEST_F(ShareModuleTest, ALineTextShareOpensLineWithTheTitleEncodedForAQuery) {
  Answers answers;
  share(VeskShareType::line,
        {{"shareTitle", "Play now & win/100%? #1 \"vesk\" 한"}, {"shareText", "x"}}, answers);
  EXPECT_EQ(answers.summary(), kSucceeded);
  EXPECT_EQ(
      UIApplication::shared().openedURLs(),
      Strings{"line://msg/text/Play%20now%20&%20win/100%25?%20%231%20%22vesk%22%20%ED%95%9C"});
}

TEST_F(ShareModuleTest, WithoutLineTheStorePageOpensAndTheShareFailsOnce) {
  VeskPlatform::UIApplicationTesting::reset();  // LINE is not installed
  UIApplication::shared().registerScheme("itms-apps");
  for (const json& fields :
       {json{{"shareTitle", "hi"}}, json{{"shareLinkURL", writeFile("shot.png", png())}}}) {
    Answers answers;
    share(VeskShareType::line, fields, answers);
    EXPECT_EQ(answers.summary(), kFailed) << fields;
  }
  EXPECT_EQ(UIApplication::shared().openedURLs(),
            (Strings{"itms-apps://apps.apple.com/app/id443904275",
                     "itms-apps://apps.apple.com/app/id443904275"}));
}

class ShareImageFetchTest : public ShareModuleTest {
 protected:
  ShareImageFetchTest() {
    server.setHandler([](const httplib::Request& request, httplib::Response& response) {
      if (request.path == "/image.png") {
        response.set_content(png(), "image/png");
      } else if (request.path == "/at-limit") {
        // Exactly as many bytes as allowed; not an image.
        response.set_content(std::string(kImageByteLimit, 'x'), "image/png");
      } else if (request.path == "/too-large") {
        response.set_content(std::string(kImageByteLimit + 1, 'x'), "image/png");
      } else if (request.path == "/too-large-image") {
        response.set_content(png() + std::string(kImageByteLimit, '\0'), "image/png");
      } else {
        response.status = 404;
        response.set_content(png(), "image/png");
      }
    });
  }
  VeskTesting::HttpTestServer server;
};

TEST_F(ShareImageFetchTest, ImagesAreFetchedOffTheMainThreadWithinTheirSizeBound) {
  struct Case {
    std::string address;
    bool shown;
  };
  const std::vector<Case> cases = {
      {server.url("/image.png"), true},
      {server.url("/image.png?size=large&v=2"), true},
      {server.url("/missing.png"), false},  // an error status, whatever its body
      {server.url("/at-limit"), false},     // read whole, but no image
      {server.url("/too-large"), false},
      {server.url("/too-large-image"), false},
      {"http://127.0.0.1:1/image.png", false},  // nobody listens
      {"https://exa mple.com/a.png", false},    // does not parse
      {"http://", false},
  };
  for (const auto& c : cases) {
    Answers answers;
    RouterManager::shareWith(VeskShareType::facebook, model({{"shareImageURL", c.address}}),
                             answers.completion());
    if (c.address.rfind(server.url("/"), 0) == 0) {
      // The share does not wait for the image: the answer comes once it arrived.
      EXPECT_EQ(answers.count(), 0u) << c.address;
    }
    const auto shown = FacebookShareKit::shared().shownDialogs().size();
    VeskPlatform::MainQueue::shared().runUntil(
        [&] {
          return answers.count() > 0 || FacebookShareKit::shared().shownDialogs().size() > shown;
        },
        std::chrono::seconds(60));
    if (c.shown) {
      ASSERT_EQ(answers.count(), 0u) << c.address;
      EXPECT_EQ(lastShown()["content"]["photos"][0]["width"], 3) << c.address;
      FacebookShareKit::shared().lastShownDialog()->fireCancelled();
      EXPECT_EQ(answers.summary(), kCancelled) << c.address;
    } else {
      EXPECT_EQ(answers.summary(), kFailed) << c.address;
    }
  }
  EXPECT_EQ(server.received().size(), 6u);
}

TEST_F(ShareImageFetchTest, ALineImageShareLeavesTheImageAsJpegOnThePasteboard) {
  for (const auto& address : {server.url("/image.png"), writeFile("shot.png", png())}) {
    VeskPlatform::UIPasteboard::general().setData("old", "public.text");
    VeskPlatform::UIApplicationTesting::reset();
    UIApplication::shared().registerScheme("line");
    Answers answers;
    share(VeskShareType::line, {{"shareLinkURL", address}, {"shareTitle", "not read"}}, answers);
    EXPECT_EQ(answers.summary(), kSucceeded) << address;
    const auto items = VeskPlatform::UIPasteboard::general().items();
    ASSERT_EQ(items.size(), 1u) << address;
    const std::string jpeg = items.at("public.jpeg");
    EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    EXPECT_EQ(UIApplication::shared().openedURLs(),
              Strings{"line://msg/image/" + VeskPlatform::UIPasteboard::general().name()});

    // The JPEG is the same picture: shared again as a photo, it reads back at its size.
    Answers again;
    share(VeskShareType::facebook, {{"shareImageURL", writeFile("again.jpg", jpeg)}}, again);
    EXPECT_EQ(again.count(), 0u);
    EXPECT_EQ(lastShown()["content"]["photos"][0]["width"], 3);
    EXPECT_EQ(lastShown()["content"]["photos"][0]["height"], 2);
    FacebookShareKit::shared().lastShownDialog()->fireCancelled();
    EXPECT_EQ(again.summary(), kCancelled);
  }
}

TEST_F(ShareImageFetchTest, ALineImageThatCannotBeHadFailsTheShare) {
  for (const auto& address : {server.url("/missing.png"), server.url("/too-large"),
                              std::string("https://exa mple.com/a.png"),
                              writeFile("text.png", "not an image"), std::string("/etc/passwd")}) {
    Answers answers;
    share(VeskShareType::line, {{"shareLinkURL", address}}, answers);
    EXPECT_EQ(answers.summary(), kFailed) << address;
  }
  EXPECT_TRUE(UIApplication::shared().openedURLs().empty());
  EXPECT_FALSE(VeskPlatform::UIPasteboard::general().dataForPasteboardType("public.jpeg"));
}

TEST_F(ShareImageFetchTest, EveryShareIsAnsweredOnceAndLateAnswersAreIgnored) {
  // A Facebook dialog is up when the game shares again: the first share is cancelled at once.
  Answers first, second, third;
  share(VeskShareType::facebook, {{"shareLinkURL", "https://example.com"}}, first);
  const auto firstDialog = FacebookShareKit::shared().lastShownDialog();
  // A LINE image share whose image is still on its way when a third share starts.
  RouterManager::shareWith(VeskShareType::line, model({{"shareLinkURL", server.url("/image.png")}}),
                           second.completion());
  EXPECT_EQ(first.summary(), kCancelled);
  share(VeskShareType::facebook, {{"shareQuote", "third"}}, third);
  EXPECT_EQ(second.summary(), kCancelled);
  // The second share's image arrives: LINE is not opened for it, the pasteboard stays as it was.
  ASSERT_TRUE(VeskPlatform::MainQueue::shared().runUntil(
      [&] { return !logs.containing("An image arrived for a share that was replaced").empty(); },
      std::chrono::seconds(60)));
  EXPECT_TRUE(UIApplication::shared().openedURLs().empty());
  EXPECT_FALSE(VeskPlatform::UIPasteboard::general().dataForPasteboardType("public.jpeg"));

  // The first dialog answers late, from the kit's thread: ignored, the third share still waits.
  std::thread kit([firstDialog] { firstDialog->fireCompleted(); });
  kit.join();
  EXPECT_EQ(third.count(), 0u);
  EXPECT_EQ(ignoredAnswers(), 1u);

  // The third dialog answers twice, from two threads at once: one answer.
  const auto thirdDialog = FacebookShareKit::shared().lastShownDialog();
  std::atomic<bool> go{false};
  std::vector<std::thread> racers;
  racers.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    thirdDialog->fireFailed({1, "x"});
  });
  racers.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    thirdDialog->fireCancelled();
  });
  go = true;
  for (auto& racer : racers) racer.join();
  EXPECT_EQ(third.count(), 1u);
  EXPECT_EQ(ignoredAnswers(), 2u);
  EXPECT_EQ(first.count() + second.count(), 2u);
}

// The Global start-up runs once per process, and this program links the shared core, whose
// start-up state no test can put back: a process of its own.
class ShareThroughTheFacadeTest : public VeskTesting::GlobalFacadeTest {
 protected:
  void SetUp() override {
    VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
    window->makeKeyAndVisible();
    startGlobal();
  }
  std::shared_ptr<VeskPlatform::UIWindow> window =
      std::make_shared<VeskPlatform::UIWindow>(std::make_shared<VeskPlatform::UIViewController>());
};

TEST_F(ShareThroughTheFacadeTest, TheGameHearsEachOutcomeAsItsShareCallback) {
  facade().socialShare(R"({"platform":"facebook","shareLinkURL":"https://example.com"})");
  FacebookShareKit::shared().lastShownDialog()->fireFailed({190, "session expired"});
  facade().socialShare(R"({"platform":"facebook"})");
  FacebookShareKit::shared().lastShownDialog()->fireCancelled();
  facade().socialShare(R"({"platform":"facebook"})");
  FacebookShareKit::shared().lastShownDialog()->fireCompleted();
  facade().socialShare(R"({"platform":"facebook","shareImageURL":"/no/such/image.png"})");
  facade().socialShare(R"({"platform":"line","shareTitle":"hi"})");  // LINE is not installed

  const auto calls = delegate->calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[1].name, "onSocialShareFailureWithResult");
  EXPECT_EQ(VeskTesting::failurePart(calls[1].argument),
            VeskTesting::failure(VeskCode::ShareFailed, "分享失败", 190, "session expired"));
  EXPECT_EQ(calls[2].name, "onSocialShareCancel");
  EXPECT_EQ(calls[3].name, "onSocialShareSuccess");
  for (std::size_t i : {4u, 5u}) {
    EXPECT_EQ(calls[i].name, "onSocialShareFailureWithResult");
    EXPECT_EQ(VeskTesting::failurePart(calls[i].argument),
              VeskTesting::failure(VeskCode::ShareFailed, "分享失败"));
  }
}

}  // namespace
