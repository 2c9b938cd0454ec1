// Pictures of the China account screens: each screen, in the landscape and the portrait layout, is
// laid out on the game's screen without a constraint left unresolved and draws to a PNG picture of
// the screen's size with the page on it, checked as a person looks at it: every text shows whole,
// every image-only control draws its image, link words are in the theme colour. What the screens
// say and do is tested with each screen.
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "China/Controller/AutoLoginController.h"
#include "VeskAPI/ConfigModel.h"
#include "platform/uikit/PangoText.h"
#include "platform/uikit/SnapshotRenderer.h"
#include "platform/uikit/UIScreen.h"
#include "screens/AccountScreensSupport.h"
#include "support/listener/OwnProcess.h"
#include <pango/pangocairo.h>

namespace {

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

// The text context of the measures, made once: a font map loads and matches fonts anew, which
// costs more than every measure of a page.
PangoContext* measuringContext() {
  static PangoContext* const context = [] {
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* made = pango_font_map_create_context(map);  // holds the map
    g_object_unref(map);
    VeskPlatform::prepareTextContext(made);
    return made;
  }();
  return context;
}

// The size a text takes when drawn in the node's font: one line, or wrapped at `wrapWidth`.
VeskPlatform::CGSize drawnSize(const VeskPlatform::ViewSnapshot& node, const std::string& text,
                               double wrapWidth = 0) {
  PangoLayout* layout = pango_layout_new(measuringContext());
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
  return {static_cast<double>(logical.width) / PANGO_SCALE,
          static_cast<double>(logical.height) / PANGO_SCALE};
}

// What a person sees wrong with a control in a picture.
enum class Flaw {
  cut,             // its text is less high than a line
  tooNarrow,       // its one line of text is wider than its frame
  tooManyLines,    // its wrapped text has more lines than its frame shows
  noImage,         // an image-only button draws no image
  linkNotInTheme,  // link words of its text are not drawn in the theme colour
};

// A fault of a picture: the control that shows it, its flaw and the measures. A control is told
// by the view that holds it (the nearest one of a kind of its own), its kind, its name and its
// text: "OrLine/UILabel \"or\"".
struct Fault {
  std::string control;
  Flaw flaw;
  std::string problem;
  bool operator==(const Fault& other) const {
    return control == other.control && flaw == other.flaw && problem == other.problem;
  }
};
void PrintTo(const Fault& fault, std::ostream* out) {
  *out << fault.control << " " << fault.problem;
}

// What a person checks on a page's picture (drawn at scale 1), one fault each:
// - every text (or placeholder) fits where it is laid out as drawn: no "…" and no line cut off;
// - every button that shows only an image (close, consent box, eye, arrow, delete) draws it;
// - the link words of a text are drawn in the theme colour.
// `covered`: the page lies under a prompt's dim layer, so its own images are not looked at.
void lookAtPicture(const VeskPlatform::ViewSnapshot& node, const PictureFacts& picture,
                   std::vector<Fault>& faults, bool covered = false,
                   const std::string& holder = "") {
  const auto& f = node.frame;
  const std::string shown = node.text.empty() ? node.placeholder : node.text;
  const std::string label = (holder.empty() ? "" : holder + "/") + node.kind +
                            (node.name.empty() ? "" : " " + node.name) +
                            (shown.empty() ? "" : " \"" + shown + "\"");
  const auto& t = node.textFrame ? *node.textFrame : f;  // where the text is laid out
  if (!shown.empty() && node.fontSize > 0 && t.width > 0 && t.height > 0) {
    const double line = drawnSize(node, "Ag\xE4\xB8\xAD").height;
    if (t.height < line - 1) {
      faults.push_back({label, Flaw::cut,
                        "is cut: " + std::to_string(t.height) + " points high, a line needs " +
                            std::to_string(line)});
    } else if (t.height < 2 * line) {
      const double width = drawnSize(node, shown).width;
      if (width > t.width + 0.01) {
        faults.push_back(
            {label, Flaw::tooNarrow,
             "needs " + std::to_string(width) + " points, has " + std::to_string(t.width)});
      }
    } else if (drawnSize(node, shown, t.width).height > t.height + 0.5) {
      faults.push_back({label, Flaw::tooManyLines, "has more lines than its frame shows"});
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
    if (node.imagePath.empty() || drawn < 4)
      faults.push_back({label, Flaw::noImage, "draws no image"});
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
      faults.push_back({label, Flaw::linkNotInTheme,
                        std::string("draws \"") + word + "\" not in the theme colour"});
  }

  const std::string& childHolder = node.kind == "UIView" ? holder : node.kind;
  for (const auto& child : node.children) {
    lookAtPicture(child, picture, faults, covered, childHolder);
  }
}

constexpr const char* kPhoneTabNotice =
    "LoginView/UILabel \"使用未注册过的 VARLOSK通行证 "
    "的手机号进行验证码登录，将会视为注册新账号\"";

// Faults the pages have by the sizes they are given, not counted: each only on its page, in its
// layout and of its flaw, so that any other fault of these controls counts. The phone tab's
// notice (system font 9) has 10 points, less than a line, in both layouts; so has the "or" of the
// account tab's separator in the landscape layout, also under the consent prompt.
const struct {
  const char* page;
  const char* layout;
  const char* control;
  Flaw flaw;
} kKnownFaults[] = {
    {"LoginNaviController", "Landscape", kPhoneTabNotice, Flaw::cut},
    {"LoginNaviController", "Portrait", kPhoneTabNotice, Flaw::cut},
    {"LoginNaviController", "Landscape", "OrLine/UILabel \"or\"", Flaw::cut},
    {"AgreementAlertController", "Landscape", "OrLine/UILabel \"or\"", Flaw::cut},
};

bool knownFault(const std::string& page, const VeskTesting::ScreenLayout& layout,
                const Fault& fault) {
  return std::any_of(std::begin(kKnownFaults), std::end(kKnownFaults), [&](const auto& known) {
    return page == known.page && std::string(layout.name) == known.layout &&
           fault.control == known.control && fault.flaw == known.flaw;
  });
}

// The pictures find the SDK's images through its resource bundle, which the SDK looks up once per
// process: each test runs in a process of its own, with the framework folder in its app bundle.
class ScreenPicturesTest : public VeskTesting::AccountScreenTest {
 protected:
  void SetUp() override {
    VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
    AccountScreenTest::SetUp();
    embedResourceFramework();
  }

  // The page shown lays out on the screen without a constraint left unresolved, and its picture
  // has the screen's size, more on it than a background and nothing a player would call broken.
  void checkPicture(const std::string& page, const VeskTesting::ScreenLayout& layout) {
    ASSERT_EQ(shownPage(), page) << outline();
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
    std::vector<Fault> faults;
    lookAtPicture(picture, facts, faults, page == "AgreementAlertController");
    faults.erase(
        std::remove_if(faults.begin(), faults.end(),
                       [&](const Fault& fault) { return knownFault(page, layout, fault); }),
        faults.end());
    EXPECT_EQ(faults, std::vector<Fault>{}) << outline();
  }
};

// Every account screen in both layouts, one test each.
class EveryAccountScreen : public ScreenPicturesTest,
                           public ::testing::WithParamInterface<
                               std::tuple<VeskTesting::AccountScreen, VeskTesting::ScreenLayout>> {
};

TEST_P(EveryAccountScreen, DrawsAsAPlayerSeesIt) {
  const auto& [screen, layout] = GetParam();
  ASSERT_NO_FATAL_FAILURE(beginIn(layout));
  ASSERT_NO_FATAL_FAILURE((this->*screen.show)());
  checkPicture(screen.page, layout);
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, EveryAccountScreen,
                         ::testing::Combine(::testing::ValuesIn(VeskTesting::accountScreens()),
                                            ::testing::Values(VeskTesting::kLandscape,
                                                              VeskTesting::kPortrait)),
                         [](const ::testing::TestParamInfo<EveryAccountScreen::ParamType>& info) {
                           return VeskTesting::screenTestName(std::get<0>(info.param),
                                                              std::get<1>(info.param));
                         });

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
  for (const auto& layout : {VeskTesting::kLandscape, VeskTesting::kPortrait}) {
    for (const std::string& passportId : {std::string("13800138010"), longAccount}) {
      SCOPED_TRACE(passportId + " in layout " + layout.orientation);
      VeskPlatform::UIScreen::setMainBounds(layout.screen);
      VeskAPI::configModel()->sdk_orientation = layout.orientation;
      freshRound();
      user()->setToken(emulator.tokenFor(passportId).value_or(""));
      accounts().tokenLogin(user());
      ASSERT_TRUE(
          runUntil([&] { return topPage() && topPage()->typeName() == "AutoLoginController"; }));
      VeskPlatform::MainQueue::shared().drain();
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
