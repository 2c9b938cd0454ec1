// Pictures of the China account screens: each screen, in the landscape and the portrait layout, is
// laid out on the game's screen without a constraint left unresolved and draws to a PNG picture of
// the screen's size with the page on it. What the screens say and do is tested with each screen;
// this only catches a screen that cannot be laid out or drawn.
#include <cairo.h>

#include <functional>
#include <memory>
#include <algorithm>
#include <cstdint>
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
#include "platform/uikit/SnapshotRenderer.h"
#include "platform/uikit/UIScreen.h"
#include "screens/ScreenTestSupport.h"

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
      }
    }
  }
};

TEST_F(ScreenPicturesTest, EveryAccountScreenDrawsInBothLayouts) {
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
      {"LoginNaviController",  // the account tab alone, with its register button
       [&] { withFastLogin(true, [&] { present(std::make_shared<VeskAPI::LoginNaviController>()); }); }},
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
           return std::make_shared<VeskAPI::AccountCodePasswordView>(VeskPlatform::CGRect{
               0, 0, double(page.kSDKViewWidth), double(page.kSDKViewHeight)});
         }));
       }},
  });
}

}  // namespace
