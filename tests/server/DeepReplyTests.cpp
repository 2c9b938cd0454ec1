// Server replies nested far deeper than any real reply (100,000 levels) are unreadable replies:
// the configuration fetch of a cold start retries and fails, the Passport configuration call
// fails, and neither exhausts the stack.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/CHConfigManager.h"
#include "China/GlobalPassportConfig.h"
#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "VeskAPI/ConfigModel.h"
#include "platform/foundation/ManualClock.h"
#include "server/RemoteConfigTestSupport.h"

using namespace VeskAPI;
using namespace std::chrono_literals;
using VeskPlatform::MainQueue;

namespace {

constexpr std::size_t kLevels = 100000;

// A reply object whose "result" holds `levels` nested objects, each under "a".
std::string deepReply(const char* codeMember) {
  std::string out = std::string("{") + codeMember + ",\"result\":";
  for (std::size_t i = 1; i < kLevels; ++i) out += "{\"a\":";
  return out + "{}" + std::string(kLevels - 1, '}') + "}";
}

class DeepReply : public VeskTesting::RemoteConfigTest {
 protected:
  // Every request of the test is answered 200 with `body`.
  void serve(std::string body) {
    config.server.setHandler([body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
  }
};

TEST_F(DeepReply, ADeepConfigurationReplyFailsEveryAttemptAndNothingIsCached) {
  serve(deepReply(R"("code":"0","reason":"")"));
  CHConfigManager manager;
  std::vector<CHConfigManager::ConfigResult> results;
  manager.completion = [&](CHConfigManager::ConfigResult r) { results.push_back(std::move(r)); };
  manager.prepareRequest();
  int attempt = 1;
  for (int wait : {2, 4, 8, 16, 32}) {
    ASSERT_TRUE(pumpUntil([&] { return logCount("获取配置失败") >= attempt; }));
    EXPECT_TRUE(results.empty());
    VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::seconds(wait));
    ++attempt;
  }
  ASSERT_TRUE(pumpUntil([&] { return !results.empty(); }));
  EXPECT_EQ(results[0].error, CHConfigManager::ConfigError::retryMaxLimit);
  EXPECT_EQ(config.received().size(), 6u);
  EXPECT_FALSE(std::filesystem::exists(*CHConfigManager::cacheFileURL()));
}

TEST_F(DeepReply, ADeepPassportConfigurationReplyFailsTheCall) {
  auto model = std::make_shared<ConfigModel>();
  model->AppID = "pp-1001";
  model->appKey = "ppkey-1001";
  model->sdkserver = config.server.url("");
  setConfigModel(model);
  const auto fetch = [] {
    std::optional<bool> accepted;
    API::Passport::config([&](Result<std::optional<nlohmann::json>> outcome) {
      GlobalPassportConfig::update(outcome, [&](bool ok) { accepted = ok; });
    });
    MainQueue::shared().runUntil([&] { return accepted.has_value(); }, 10s);
    return accepted;
  };
  serve(R"({"code":1,"result":{}})");
  ASSERT_EQ(fetch(), true);
  serve(deepReply(R"("code":1)"));
  EXPECT_EQ(fetch(), false);
  EXPECT_FALSE(isPassportConfigLoaded());
}

}  // namespace
