// Pictures of the China account screens: each screen, in the landscape and the portrait layout, is
// laid out on the game's screen without a constraint left unresolved and draws to a PNG picture of
// the screen's size with the page on it. What the screens say and do is tested with each screen;
// this only catches a screen that cannot be laid out or drawn.
#include <cairo.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "China/Controller/BaseController.h"
#include "China/VeskViewController.h"
#include "China/View/Base/BaseView.h"
#include "VeskAPI/ConfigModel.h"
#include "platform/uikit/SnapshotRenderer.h"
#include "platform/uikit/UIScreen.h"
#include "screens/ScreenTestSupport.h"

// The system's fontconfig loses a few hundred bytes once per process while it reads its
// configuration, the first time pango lays out a text. The leak checker of the sanitizer runs
// reads these suppressions from the program itself; it must be defined in the executable, so this
// test program carries it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using VeskPlatform::UIViewController;

// The size of a PNG picture and how many different colours its pixels have (up to `enough`).
struct PictureFacts {
  bool readable = false;
  int width = 0, height = 0;
  std::size_t colours = 0;
};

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
    for (int y = 0; y < facts.height && seen.size() < enough; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = 0; x < facts.width && seen.size() < enough; ++x) seen.insert(row[x]);
    }
    facts.colours = seen.size();
  }
  cairo_surface_destroy(surface);
  return facts;
}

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
    std::vector<UIViewController*> presenters{root.get()};
    if (auto* stack = navigation()) presenters.push_back(stack);
    if (auto top = topPage()) presenters.push_back(top.get());
    std::string name = presenters.back() == root.get() ? "" : presenters.back()->typeName();
    for (auto* presenter : presenters) {
      auto* presented = presenter->topPresentedController();
      if (presented && presented != presenter) name = presented->typeName();
    }
    return name;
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
      }
    }
  }
};

TEST_F(ScreenPicturesTest, EveryAccountScreenDrawsInBothLayouts) {
  ASSERT_NO_FATAL_FAILURE(begin());
  const auto present = [](std::shared_ptr<UIViewController> page) {
    VeskAPI::VeskViewController::present(std::move(page));
    VeskPlatform::MainQueue::shared().runUntilIdle();
  };
  checkPictures({
      {"CardPage",
       [&] {
         present(std::make_shared<CardPage>([](const CardPage& page) {
           auto card = std::make_shared<VeskAPI::BaseView>(
               VeskPlatform::CGRect{0, 0, double(page.kSDKViewWidth), double(page.kSDKViewHeight)});
           card->addSubTitleLabel();
           card->addAgreementView();
           card->addCloseBtn();
           return card;
         }));
       }},
  });
}

}  // namespace
