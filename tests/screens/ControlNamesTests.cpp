// Every control a player can touch on the China account screens has a name of its own on the
// screen it is shown on (its accessibility identifier), so that a script or an assistive tool can
// reach each one: buttons, check boxes, text fields, and the rows of the remembered-accounts list
// with their delete buttons.
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uikit/UITableView.h"
#include "screens/AccountScreensSupport.h"

namespace {

using VeskPlatform::UIView;
using VeskTesting::AccountScreen;

// Every account screen, and the carrier's authorisation page, one test each (in the layout the
// emulator serves, as names do not depend on it).
class EveryScreensControls : public VeskTesting::AccountScreenTest,
                             public ::testing::WithParamInterface<AccountScreen> {
 protected:
  // What a player can touch on the shown screen: its visible controls and list rows.
  std::vector<std::shared_ptr<UIView>> touchable() const {
    std::vector<std::shared_ptr<UIView>> out;
    for (const auto& view : VeskPlatform::ViewFinder::all(shown())) {
      if (std::dynamic_pointer_cast<VeskPlatform::UIControl>(view) ||
          std::dynamic_pointer_cast<VeskPlatform::UITableViewCell>(view)) {
        out.push_back(view);
      }
    }
    return out;
  }

  static std::string describe(const UIView& view) {
    const std::string text = VeskPlatform::ViewFinder::textOf(view);
    return view.typeName() + (text.empty() ? "" : " \"" + text + "\"");
  }
};

TEST_P(EveryScreensControls, HaveANameOfTheirOwn) {
  const AccountScreen& screen = GetParam();
  ASSERT_NO_FATAL_FAILURE(beginIn(VeskTesting::kPortrait));
  ASSERT_NO_FATAL_FAILURE((this->*screen.show)());
  ASSERT_EQ(shownPage(), screen.page) << outline();
  shown()->layoutIfNeeded();

  std::map<std::string, int> named;
  std::size_t rows = 0;
  for (const auto& view : touchable()) {
    EXPECT_FALSE(view->accessibilityIdentifier.empty()) << describe(*view) << " has no name in\n"
                                                        << outline();
    if (!view->accessibilityIdentifier.empty()) ++named[view->accessibilityIdentifier];
    if (std::dynamic_pointer_cast<VeskPlatform::UITableViewCell>(view)) ++rows;
  }
  for (const auto& [name, count] : named) {
    EXPECT_EQ(count, 1) << name << " names " << count << " controls in\n" << outline();
  }
  // A list that is open shows a row for each remembered account.
  EXPECT_TRUE(rows == 0 || rows == std::size(kRemembered)) << rows << " rows";
}

std::vector<AccountScreen> screensWithTheCarrierPage() {
  auto screens = VeskTesting::accountScreens();
  screens.push_back(
      {"CarrierAuthPage", "CarrierAuthPage", &VeskTesting::AccountScreenTest::carrierAuthPage});
  return screens;
}

INSTANTIATE_TEST_SUITE_P(AccountScreens, EveryScreensControls,
                         ::testing::ValuesIn(screensWithTheCarrierPage()),
                         [](const ::testing::TestParamInfo<AccountScreen>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
