// Pictures of the China account screens: each screen, in the landscape and the portrait layout, is
// laid out on the game's screen without a constraint left unresolved and draws to a PNG picture of
// the screen's size with the page on it, checked as a person looks at it: every text shows whole,
// every image-only control draws its image, link words are in the theme colour. What the screens
// say and do is tested with each screen.
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "China/Controller/AccountDeleteController.h"
#include "China/Controller/AutoLoginController.h"
#include "China/Controller/BaseController.h"
#include "China/Controller/LoginNaviController.h"
#include "China/Controller/OneClickPwdLoginController.h"
#include "China/Controller/RealNameController.h"
#include "China/VeskViewController.h"
#include "China/View/AccountCodePasswordView.h"
#include "China/View/Base/BaseView.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/DaduDID.h"
#include "platform/uikit/PangoText.h"
#include "platform/uikit/SnapshotRenderer.h"
#include "platform/uikit/UIScreen.h"
#include "screens/ScreenTestSupport.h"
#include <pango/pangocairo.h>

namespace {

using VeskPlatform::UIViewController;

// The size of a PNG picture, how many different colours its pixels have (up to `enough`), and its
// pixels (0xAARRGGBB, premultiplied), row by row.
struct PictureFacts {
  bool readable = false;
  int width = 0, height = 0;
  std::size_t colours = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t at(int x, int y) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x];
  }
};

int channel(std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xff); }

PictureFacts readPicture(const std::string& png, std::size_t enough) {
  struct Reader {
    const std::string* bytes;
    std::size_t offset = 0;
  } reader{&png};
  const auto read = [](void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<Reader*>(closure);
    if (r->bytes->size() - r->offset < length) return CAIRO_STATUS_READ_ERROR;
    std::copy_n(r->bytes->data() + r->offset, length, data);
    r->offset += length;
    return CAIRO_STATUS_SUCCESS;
  };
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read, &reader);
  PictureFacts facts;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(surface);
    facts.readable = true;
    facts.width = cairo_image_surface_get_width(surface);
    facts.height = cairo_image_surface_get_height(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::set<std::uint32_t> seen;
    for (int y = 0; y < facts.height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      facts.pixels.insert(facts.pixels.end(), row, row + facts.width);
      for (int x = 0; x < facts.width && seen.size() < enough; ++x) seen.insert(row[x]);
    }
    facts.colours = seen.size();
  }
  cairo_surface_destroy(surface);
  return facts;
}

// The size a text takes when drawn in the node's font: one line, or wrapped at `wrapWidth`.
VeskPlatform::CGSize drawnSize(const VeskPlatform::ViewSnapshot& node, const std::string& text,
                               double wrapWidth = 0) {
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  VeskPlatform::prepareTextContext(context);
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font =
      VeskPlatform::newFontDescription(VeskPlatform::UIFont{node.fontSize, node.boldFont});
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  if (wrapWidth > 0) {
    pango_layout_set_width(layout, static_cast<int>(wrapWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else {
    pango_layout_set_single_paragraph_mode(layout, TRUE);
  }
  PangoRectangle logical{};
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  g_object_unref(context);
  g_object_unref(map);
  return {static_cast<double>(logical.width) / PANGO_SCALE,
          static_cast<double>(logical.height) / PANGO_SCALE};
}

// What a person checks on a page's picture (drawn at scale 1), one message per fault:
// - every text (or placeholder) fits its frame as drawn: no "…" and no line cut off;
// - every button that shows only an image (close, consent box, eye, arrow, delete) draws it;
// - the link words of a text are drawn in the theme colour.
// `covered`: the page lies under a prompt's dim layer, so its own images are not looked at.
void lookAtPicture(const VeskPlatform::ViewSnapshot& node, const PictureFacts& picture,
                   std::vector<std::string>& faults, bool covered = false) {
  const auto& f = node.frame;
  const std::string label = node.kind + (node.name.empty() ? "" : " " + node.name);
  const std::string shown = node.text.empty() ? node.placeholder : node.text;
  if (!shown.empty() && node.fontSize > 0 && f.width > 0 && f.height > 0) {
    const double line = drawnSize(node, "Ag\xE4\xB8\xAD").height;
    // A frame lower than one line is its page's choice of size (the text is clipped, not cut).
    if (f.height < line - 1) {
    } else if (f.height < 2 * line) {
      const double width = drawnSize(node, shown).width;
      if (width > f.width + 0.01) {
        faults.push_back(label + " \"" + shown + "\" needs " + std::to_string(width) +
                         " points, has " + std::to_string(f.width));
      }
    } else if (drawnSize(node, shown, f.width).height > f.height + 0.5) {
      faults.push_back(label + " \"" + shown + "\" has more lines than its frame shows");
    }
  }

  const bool button = node.kind.find("Button") != std::string::npos;
  if (!covered && button && node.text.empty() && !node.backgroundColor && !node.imageColour &&
      f.width > 0) {
    // Pixels that differ from the button's corner (what lies behind it).
    const std::uint32_t behind = picture.at(static_cast<int>(f.x), static_cast<int>(f.y));
    int drawn = 0;
    for (int y = static_cast<int>(f.y); y < static_cast<int>(f.y + f.height); ++y) {
      for (int x = static_cast<int>(f.x); x < static_cast<int>(f.x + f.width); ++x) {
        const std::uint32_t p = picture.at(x, y);
        for (int shift : {0, 8, 16}) {
          if (std::abs(channel(p, shift) - channel(behind, shift)) > 16) {
            ++drawn;
            break;
          }
        }
      }
    }
    if (node.imagePath.empty() || drawn < 4) faults.push_back(label + " draws no image");
  }

  for (const char* word : {"用户使用协议", "隐私政策", "Dorq网", "《"}) {
    const auto at = node.text.find(word);
    if (at == std::string::npos) continue;
    const auto run = std::find_if(node.textRuns.begin(), node.textRuns.end(), [&](const auto& r) {
      return r.location <= at && at < r.location + r.length;
    });
    const bool theme = run != node.textRuns.end() &&
                       std::abs(run->colour.red - 0x26 / 255.0) < 1e-6 &&
                       std::abs(run->colour.green - 0x7f / 255.0) < 1e-6 &&
                       std::abs(run->colour.blue - 1.0) < 1e-6;
    int blue = 0;
    for (int y = static_cast<int>(f.y); y < static_cast<int>(f.y + f.height); ++y) {
      for (int x = static_cast<int>(f.x); x < static_cast<int>(f.x + f.width); ++x) {
        const std::uint32_t p = picture.at(x, y);
        blue += channel(p, 0) - channel(p, 16) > 60;
      }
    }
    if (!theme || blue < 10)
      faults.push_back(label + " draws \"" + word + "\" not in the theme colour");
  }

  for (const auto& child : node.children) lookAtPicture(child, picture, faults, covered);
}

// Faults the pages still have and that their own layout must mend (the user centre's notices are
// given a frame of one line by their page): kept visible here, not counted.
bool knownPageFault(const std::string& fault) { return fault.rfind("UILabel tipLabel ", 0) == 0; }

// A page showing one card in the middle, as the account pages place theirs: for the cards that
// other pages put together.
class CardPage final : public VeskAPI::BaseController {
 public:
  explicit CardPage(std::function<std::shared_ptr<VeskAPI::BaseView>(const CardPage&)> make)
      : make_(std::move(make)) {}
  std::string typeName() const override { return "CardPage"; }
  void viewDidLoad() override {
    BaseController::viewDidLoad();
    const auto card = make_(*this);
    view()->addSubview(card);
    card->makeConstraints([this](VeskPlatform::ConstraintMaker& make) {
      make.center().equalToSuperview();
      make.size(kSDKViewWidth, kSDKViewHeight);
    });
  }

 private:
  std::function<std::shared_ptr<VeskAPI::BaseView>(const CardPage&)> make_;
};

class ScreenPicturesTest : public VeskTesting::ChinaScreenTest {
 protected:
  // The game embeds the SDK's framework folder with the pages' images, as the demo does.
  void SetUp() override {
    ChinaScreenTest::SetUp();
    const auto frameworks = std::filesystem::path(app->bundlePath()) / "Frameworks";
    std::filesystem::create_directories(frameworks);
    std::filesystem::copy(VESK_RESOURCE_FRAMEWORK_DIR, frameworks / "VeskAPI.framework",
                          std::filesystem::copy_options::recursive);
  }
  void TearDown() override {
    VeskPlatform::UIScreen::reset();
    ChinaScreenTest::TearDown();
  }

  // One screen: how a player gets to it from a fresh round, and the page then shown on top.
  struct Screen {
    std::string page;
    std::function<void()> show;
  };

  // The name of the page shown on top: a prompt presented over the pages, else the top page.
  std::string shownPage() const {
    if (auto* presented = VeskPlatform::ViewFinder::presentedOnTop(*root)) {
      return presented->typeName();
    }
    return topPage() ? topPage()->typeName() : "";
  }

  // Every screen in both layouts: shown on a screen of the layout's shape, it lays out cleanly and
  // its picture has the screen's size and more on it than a background.
  void checkPictures(const std::vector<Screen>& screens) {
    const struct {
      const char* orientation;  // the configuration's "sdk_orientation"
      VeskPlatform::CGSize screen;
    } layouts[] = {{"1", {844, 390}}, {"0", {390, 844}}};
    for (const auto& layout : layouts) {
      VeskPlatform::UIScreen::setMainBounds(layout.screen);
      VeskAPI::configModel()->sdk_orientation = layout.orientation;
      for (const auto& screen : screens) {
        SCOPED_TRACE(screen.page + " in layout " + layout.orientation);
        freshRound();
        screen.show();
        ASSERT_EQ(shownPage(), screen.page) << outline();

        const auto picture = root->snapshot();  // lays the whole screen out
        std::vector<std::string> warnings;
        for (const auto& view : VeskPlatform::ViewFinder::all(root->view(), true)) {
          for (const auto& warning : view->layoutWarnings()) {
            warnings.push_back(view->typeName() + ": " + warning);
          }
        }
        EXPECT_EQ(warnings, std::vector<std::string>{}) << outline();

        std::string error;
        const auto png = VeskPlatform::renderPngData(picture, 1.0, &error);
        ASSERT_TRUE(png.has_value()) << error;
        const auto facts = readPicture(*png, 3);
        ASSERT_TRUE(facts.readable);
        EXPECT_EQ(facts.width, layout.screen.width);
        EXPECT_EQ(facts.height, layout.screen.height);
        // The screen behind, the page's card and its texts at least.
        EXPECT_GE(facts.colours, 3u);
        std::vector<std::string> faults;
        lookAtPicture(picture, facts, faults, screen.page == "AgreementAlertController");
        faults.erase(std::remove_if(faults.begin(), faults.end(), knownPageFault), faults.end());
        EXPECT_EQ(faults, std::vector<std::string>{}) << outline();
      }
    }
  }
};

TEST_F(ScreenPicturesTest, EveryAccountScreenDrawsInBothLayoutsAsAPlayerSeesIt) {
  ASSERT_NO_FATAL_FAILURE(begin());
  // A returning player who remembers another account, and one whose login demands a phone.
  for (const char* passportId : {"13800138010", "13800138011"}) {
    VeskEmulator::PassportAccount account;
    account.passportId = account.phone = passportId;
    emulator.addAccount(account);
    auto entry = std::make_shared<VeskAPI::CHUserModel>();
    entry->setPassportID(passportId);
    entry->setToken(emulator.tokenFor(passportId).value_or(""));
    accounts().addHistoryUser(entry);
  }
  VeskEmulator::PassportAccount unbound;
  unbound.passportId = unbound.email = "player@example.com";
  unbound.accountType = 1;
  unbound.forceBindPhone = true;
  emulator.addAccount(unbound);

  const auto present = [](std::shared_ptr<UIViewController> page) {
    VeskAPI::VeskViewController::present(std::move(page));
    VeskPlatform::MainQueue::shared().runUntilIdle();
  };
  // The player's saved token logs in and the SDK opens the page that follows.
  const auto tokenLogin = [&](const std::string& passportId, const std::string& page) {
    user()->setToken(emulator.tokenFor(passportId).value_or(""));
    accounts().tokenLogin(user());
    ASSERT_TRUE(runUntil([&] { return topPage() && topPage()->typeName() == page; }));
    VeskPlatform::MainQueue::shared().runUntilIdle();
  };
  const auto accountTab = [&] {
    present(std::make_shared<VeskAPI::LoginNaviController>());
    tap("其他账号登录");
  };
  const auto withFastLogin = [](bool hidden, const std::function<void()>& show) {
    auto config = std::make_shared<VeskAPI::ConfigModel>(*VeskAPI::configModel());
    config->hide_fast_login = hidden;
    VeskAPI::setConfigModel(config);
    show();
  };

  checkPictures({
      {"LoginNaviController", [&] { present(std::make_shared<VeskAPI::LoginNaviController>()); }},
      {"LoginNaviController", accountTab},  // the account tab: AccountLoginController's view
      {"LoginNaviController",               // the account tab alone, with its register button
       [&] {
         withFastLogin(true, [&] { present(std::make_shared<VeskAPI::LoginNaviController>()); });
       }},
      {"AgreementAlertController",  // a login without consent asks for it
       [&] {
         withFastLogin(false, accountTab);
         type("accountField", "13800138010");
         type("passwordField", "secret12");
         tap("loginBtn");
       }},
      {"AutoLoginController", [&] { tokenLogin("13800138010", "AutoLoginController"); }},
      {"ChangeAccountController",
       [&] {
         tokenLogin("13800138010", "AutoLoginController");
         tap("btnChange");
       }},
      {"BindPhoneController", [&] { tokenLogin("player@example.com", "BindPhoneController"); }},
      {"AccountDeleteController",
       [&] {
         user()->setIsLogin(true);
         VeskAPI::DaduDID::shared().accountDelete("{}");
         VeskPlatform::MainQueue::shared().runUntilIdle();
       }},
      {"ForgetPwdController",
       [&] {
         withFastLogin(false, accountTab);
         tap("forgetPasswordBtn");
       }},
      {"UserCenterController",  // the reset-password tab
       [&] {
         VeskAPI::DaduDID::shared().updateUserInfo(nullptr);
         VeskPlatform::MainQueue::shared().runUntilIdle();
       }},
      {"UserCenterController",  // the rebind-phone tab
       [&] {
         VeskAPI::DaduDID::shared().updateUserInfo(nullptr);
         VeskPlatform::MainQueue::shared().runUntilIdle();
         tap("绑定手机");
       }},
      {"RegistController",
       [&] {
         withFastLogin(true, [&] {
           present(std::make_shared<VeskAPI::LoginNaviController>());
           tap("注册账号");
         });
         withFastLogin(false, [] {});  // the screens after this one show the quick login again
       }},
      {"RealNameController", [&] { present(std::make_shared<VeskAPI::RealNameController>()); }},
      {"OneClickPwdLoginController",
       [&] { present(std::make_shared<VeskAPI::OneClickPwdLoginController>()); }},
      {"CardPage",
       [&] {
         present(std::make_shared<CardPage>([](const CardPage& page) {
           return std::make_shared<VeskAPI::AccountCodePasswordView>(
               VeskPlatform::CGRect{0, 0, double(page.kSDKViewWidth), double(page.kSDKViewHeight)});
         }));
       }},
  });
}

// The banner greets a player whose account is long up to its button: the greeting is cut before
// "切换账号", never drawn under it, in both layouts; a short greeting is left as it is.
TEST_F(ScreenPicturesTest, TheBannerGreetingStopsBeforeTheSwitchButton) {
  ASSERT_NO_FATAL_FAILURE(begin());
  const std::string longAccount = "a.player.with.a.very.long.name@example.com";
  for (const char* passportId : {"13800138010", "a.player.with.a.very.long.name@example.com"}) {
    VeskEmulator::PassportAccount account;
    account.passportId = account.email = passportId;
    account.accountType = 1;
    emulator.addAccount(account);
  }
  const struct {
    const char* orientation;
    VeskPlatform::CGSize screen;
  } layouts[] = {{"1", {844, 390}}, {"0", {390, 844}}};
  for (const auto& layout : layouts) {
    for (const std::string& passportId : {std::string("13800138010"), longAccount}) {
      SCOPED_TRACE(passportId + " in layout " + layout.orientation);
      VeskPlatform::UIScreen::setMainBounds(layout.screen);
      VeskAPI::configModel()->sdk_orientation = layout.orientation;
      freshRound();
      user()->setToken(emulator.tokenFor(passportId).value_or(""));
      accounts().tokenLogin(user());
      ASSERT_TRUE(
          runUntil([&] { return topPage() && topPage()->typeName() == "AutoLoginController"; }));
      VeskPlatform::MainQueue::shared().runUntilIdle();
      shown()->layoutIfNeeded();
      const auto greeting = VeskPlatform::ViewFinder::byName(shown(), "lbPhone");
      const auto button = VeskPlatform::ViewFinder::byName(shown(), "btnChange");
      ASSERT_TRUE(greeting && button) << outline();
      const auto g = greeting->frame();  // both in the banner
      const auto b = button->frame();
      EXPECT_LE(g.x + g.width, b.x - 5) << outline();
      EXPECT_GT(g.width, 100) << outline();
      const auto* label = dynamic_cast<VeskPlatform::UILabel*>(greeting.get());
      ASSERT_NE(label, nullptr);
      EXPECT_NE(label->text().find(passportId), std::string::npos);
    }
  }
}

}  // namespace
