// The server addresses of the China remote configuration pass the one address rule before any
// request: the Passport server ("passport_host_domain") and the analytics server
// ("thinking_server_url"). A refused address fails exactly as a configuration that names none,
// with one error line that names the key but not the address.
//
// The refused address is plain http to a name under ".localhost": no loopback host by the rule,
// yet curl reaches the emulator under it, so a request that went there would show.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "China/GlobalPassportConfig.h"
#include "VeskAPI/ConfigModel.h"
#include "facade/ChinaTestSupport.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "platform/uikit/UIViewController.h"
#include "support/listener/OwnProcess.h"

using namespace VeskAPI;
using VeskPlatform::ProgressHUDTesting;
using VeskPlatform::UIViewController;
using VeskTesting::ChinaTest;

namespace {

struct AddressCase {
  const char* name;
  bool refused;  // false: the configuration names no address at all
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

// The start-up and the analytics instances it starts are for good: each test runs in a process
// of its own.
class ChinaServerAddress : public ChinaTest, public ::testing::WithParamInterface<AddressCase> {
 protected:
  void SetUp() override {
    VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
    ChinaTest::SetUp();
  }
  // The emulator's `url` under the host `name` instead of 127.0.0.1.
  static std::string under(const std::string& name, std::string url) {
    return url.replace(url.find("127.0.0.1"), 9, name);
  }
  // Serves the China configuration with `key` set to the case's address.
  void serve(const std::string& key, const std::string& refusedAddress) {
    VeskEmulator::AppSettings settings;
    settings.channelConfig = {{key, GetParam().refused ? refusedAddress : ""}};
    emulator.addApp(settings);
  }
  // The refusal lines: exactly one for a refused address, naming the key and not the address.
  void expectRefusalLine(const std::string& key, const std::string& address) const {
    std::vector<std::string> lines;
    for (const auto& line : logs->containing(" refused")) {
      if (line.find(key) != std::string::npos) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), GetParam().refused ? 1u : 0u);
    for (const auto& line : lines) EXPECT_EQ(line.find(address), std::string::npos) << line;
  }
};

INSTANTIATE_TEST_SUITE_P(Address, ChinaServerAddress,
                         ::testing::Values(AddressCase{"missing", false},
                                           AddressCase{"plain_http_elsewhere", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ChinaServerAddress, APassportServerFailsItsCallsWithoutAskingAnyone) {
  const std::string address = under("passport.localhost", emulator.passportUrl());
  serve("passport_host_domain", address);
  ASSERT_NO_FATAL_FAILURE(startAndSettle());

  EXPECT_TRUE(logged("Get passport config false"));
  EXPECT_FALSE(isPassportConfigLoaded());
  ASSERT_NE(configModel(), nullptr);
  EXPECT_EQ(configModel()->sdkserver, "");
  ASSERT_NO_FATAL_FAILURE(expectRefusalLine("passport_host_domain", address));

  // A login asks for the Passport configuration again, fails the same way and shows no screen.
  ProgressHUDTesting::reset();
  auto root = std::make_shared<UIViewController>();
  ASSERT_TRUE(loginUntilAnswered(root));
  EXPECT_EQ(delegate->calls(),
            std::vector<std::string>{R"(loginFailure {"channel":{"code":999,"msg":""},)"
                                     R"("sdk":{"code":100010,"msg":"配置加载失败,请重试"}})"});
  EXPECT_EQ(toasts(), (std::vector<std::string>{"网络错误", "配置加载失败,请重试"}));
  EXPECT_TRUE(pages(*root).empty());
  EXPECT_TRUE(emulator.requests("/passport").empty());
}

TEST_P(ChinaServerAddress, AnAnalyticsServerStartsNoInstance) {
  const std::string address = under("analytics.localhost", emulator.baseUrl() + "analytics");
  serve("thinking_server_url", address);
  ASSERT_NO_FATAL_FAILURE(startAndSettle());

  EXPECT_EQ(ThinkingDataManager::sdkInstance(), nullptr);
  EXPECT_EQ(ThinkingDataManager::gameInstance(), nullptr);
  EXPECT_EQ(logs->containing("thinking serverUrl is nil").size(), 1u);
  ASSERT_NO_FATAL_FAILURE(expectRefusalLine("thinking_server_url", address));
  // The rest of the configuration is in force: the Passport server answers.
  EXPECT_TRUE(isPassportConfigLoaded());
}

}  // namespace
