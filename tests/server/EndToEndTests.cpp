// The SDK's server calls against the local emulator of the publisher's servers, over loopback.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "China/CHConfigManager.h"
#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "NetWorking/API/Passport/PassportLoginRequests.h"
#include "VeskAPI/APIPassport.h"
#include "VeskAPI/API_SDKServer.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/VeskHTTPClient.h"
#include "VeskEmulator/Emulator.h"
#include "platform/foundation/MainQueue.h"
#include "support/TestApp.h"

using namespace VeskAPI;
using namespace std::chrono_literals;
using VeskPlatform::MainQueue;

namespace {

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator.start();
    auto info = VeskTesting::TestApp::defaultInfo();
    info["DaduDIDServerUrl"] = emulator.baseUrl();
    app = std::make_unique<VeskTesting::TestApp>(info);
    VeskHTTPClient::initSession(VeskHTTPClientOptions::defaultVeskHTTPClientOptions());
  }
  void TearDown() override {
    EXPECT_TRUE(emulator.rejections().empty())
        << emulator.rejections().front().path << ": " << emulator.rejections().front().reason;
    emulator.stop();
  }

  // Runs one configuration fetch to its end (real time for the exchange, manual time for retries).
  CHConfigManager::ConfigResult fetch(CHConfigManager& manager) {
    std::optional<CHConfigManager::ConfigResult> result;
    manager.completion = [&](CHConfigManager::ConfigResult r) { result = std::move(r); };
    manager.prepareRequest();
    MainQueue::shared().runUntil([&] { return result.has_value(); }, 10s);
    EXPECT_TRUE(result.has_value());
    return result.value_or(CHConfigManager::ConfigResult{});
  }

  size_t configRequests() const { return emulator.requests("/config/").size(); }

  VeskEmulator::Emulator emulator;
  std::unique_ptr<VeskTesting::TestApp> app;
};

TEST_F(EndToEnd, ConfigurationIsFetchedThenServedFromTheCacheWithoutARequest) {
  CHConfigManager first;
  auto fetched = fetch(first);
  ASSERT_TRUE(fetched.ok());
  EXPECT_EQ(fetched.value->passportUrl, emulator.passportUrl());
  EXPECT_EQ(configRequests(), 1u);

  CHConfigManager second;
  bool delivered = false;
  second.completion = [&](CHConfigManager::ConfigResult r) { delivered = r.ok(); };
  second.prepareRequest();
  EXPECT_TRUE(delivered);  // before prepareRequest returned
  EXPECT_EQ(configRequests(), 1u);
}

TEST_F(EndToEnd, ExpiredCacheAsksConditionallyAndA304RefreshesTheExpiry) {
  CHConfigManager first;
  ASSERT_TRUE(fetch(first).ok());
  app->clock()->advance(3601s);  // max-age=3600 has passed

  CHConfigManager second;
  auto refreshed = fetch(second);
  ASSERT_TRUE(refreshed.ok());
  auto seen = emulator.requests("/config/");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].headers["if-modified-since"], "Mon, 14 Dec 2026 08:00:00 GMT");
  EXPECT_GT(refreshed.value->cacheExpiredTime, CHConfigManager::now());

  CHConfigManager third;  // fresh again: no request
  ASSERT_TRUE(fetch(third).ok());
  EXPECT_EQ(configRequests(), 2u);
}

TEST_F(EndToEnd, FailedFetchesAreRetriedAfter2To32SecondsThenTheStaleCacheIsUsed) {
  CHConfigManager first;
  ASSERT_TRUE(fetch(first).ok());
  app->clock()->advance(7200s);
  VeskEmulator::Fault drop;
  drop.closeConnection = true;
  drop.count = 6;
  emulator.injectFault("/config/", drop);

  CHConfigManager manager;
  std::optional<CHConfigManager::ConfigResult> result;
  manager.completion = [&](CHConfigManager::ConfigResult r) { result = std::move(r); };
  manager.prepareRequest();
  auto& queue = MainQueue::shared();
  for (size_t attempt = 1; attempt <= 5; ++attempt) {
    ASSERT_TRUE(queue.runUntil(
        [&] { return configRequests() == attempt + 1 && queue.pendingTimers() > 0; }, 10s))
        << "attempt " << attempt;
    auto wait = std::chrono::seconds(1 << attempt);
    queue.advance(wait - 1ms);
    queue.runUntil([] { return false; }, 50ms);
    EXPECT_EQ(configRequests(), attempt + 1) << "retried early after attempt " << attempt;
    queue.advance(1ms);
  }
  ASSERT_TRUE(queue.runUntil([&] { return result.has_value(); }, 10s));
  EXPECT_EQ(configRequests(), 7u);  // the first fetch plus six attempts
  EXPECT_TRUE(result->ok());        // the stale cache
}

TEST_F(EndToEnd, AServerFailureCodeEndsTheFetchAtOnce) {
  VeskEmulator::Fault badSignature;
  badSignature.serverCode = "-1";
  emulator.injectFault("/config/", badSignature);
  CHConfigManager manager;
  auto result = fetch(manager);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error, CHConfigManager::ConfigError::signatureError);
  EXPECT_EQ(configRequests(), 1u);
  MainQueue::shared().advance(64s);  // no retry is scheduled
  MainQueue::shared().runUntil([] { return false; }, 50ms);
  EXPECT_EQ(configRequests(), 1u);
}

TEST_F(EndToEnd, PassportAndSdkServerAcceptWhatTheSdkSends) {
  CHConfigManager manager;
  auto config = fetch(manager);
  ASSERT_TRUE(config.ok());
  setConfigModel(std::make_shared<ConfigModel>(*config.value));
  auto& queue = MainQueue::shared();

  // SMS code, login with it, then log in again with the token handed out.
  std::optional<Result<CodeMessageResponse>> codeSent;
  API::Passport::loginCaptcha(LoginCaptchaRequest("13800138000", ""),
                              [&](Result<CodeMessageResponse> r) { codeSent = std::move(r); });
  ASSERT_TRUE(queue.runUntil([&] { return codeSent.has_value(); }, 10s));
  ASSERT_TRUE(codeSent->ok());
  EXPECT_TRUE(codeSent->value->succeeded()) << codeSent->value->msg;
  auto code = emulator.lastSmsCode("13800138000");
  ASSERT_TRUE(code.has_value());

  std::optional<Result<PassportResponse>> login;
  API::Passport::loginBySms(PhoneLoginRequest("13800138000", *code),
                            [&](Result<PassportResponse> r) { login = std::move(r); });
  ASSERT_TRUE(queue.runUntil([&] { return login.has_value(); }, 10s));
  ASSERT_TRUE(login->ok());
  ASSERT_TRUE(login->value->succeeded()) << login->value->msg;
  ASSERT_TRUE(login->value->token.has_value());

  std::optional<Result<PassportResponse>> byToken;
  API::Passport::loginByToken(*login->value->token,
                              [&](Result<PassportResponse> r) { byToken = std::move(r); });
  ASSERT_TRUE(queue.runUntil([&] { return byToken.has_value(); }, 10s));
  ASSERT_TRUE(byToken->ok());
  EXPECT_TRUE(byToken->value->succeeded());
  auto seen = emulator.requests("/passport/v3/loginBySms");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].params["passportId"], "13800138000");  // decrypted by the server

  // SDK server: the unsigned switch call and an HMAC-signed cancellation.
  std::optional<Result<GetParameterGroupResponse>> switches;
  API::getParameterGroup(GetParameterGroupRequest{"2.6.18", "iOS", "1001", "cp-1"},
                         [&](Result<GetParameterGroupResponse> r) { switches = std::move(r); });
  std::optional<Result<CancelOrderResponse>> cancelled;
  API::cancelOrder(
      CancelOrderRequest{"1001", "T-unknown", "user cancelled", "7", "ios_varloskApple", "1"},
      [&](Result<CancelOrderResponse> r) { cancelled = std::move(r); });
  ASSERT_TRUE(queue.runUntil([&] { return switches && cancelled; }, 10s));
  EXPECT_TRUE(switches->ok());
  EXPECT_TRUE(cancelled->ok());
}

}  // namespace
