// The Passport configuration state: what each outcome of the configuration call does to the
// loaded flag, the captcha page address, the completion and the toasts; and the call against the
// local server emulator.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/GlobalPassportConfig.h"
#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/VeskHTTPClient.h"
#include "VeskEmulator/Emulator.h"
#include "platform/foundation/MainQueue.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "support/TestApp.h"

using namespace VeskAPI;
using namespace std::chrono_literals;
using nlohmann::json;
using VeskPlatform::MainQueue;
using VeskPlatform::ProgressHUDTesting;

namespace {

using Outcome = Result<std::optional<json>>;

// An empty body and failure() both carry no value; only the error tells a reply that was not an
// object from a request that failed.
Outcome reply(std::optional<json> body) { return Outcome{std::move(body), std::nullopt}; }
Outcome failure() { return Outcome{std::nullopt, APIError{"offline"}}; }

// Keeps only the showInfo operations recorded since the last reset, in order, so other HUD
// operations do not disturb the comparisons.
std::vector<std::string> toasts() {
  std::vector<std::string> out;
  for (const auto& op : ProgressHUDTesting::history()) {
    if (op.kind == ProgressHUDTesting::Operation::Kind::showInfo) out.push_back(op.text);
  }
  return out;
}

class GlobalPassportConfigTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override { ProgressHUDTesting::reset(); }

  // Applies `outcome` with the flag first set to `flagBefore`; returns what the completion got
  // (nothing when it was not called exactly once).
  static std::optional<bool> apply(const Outcome& outcome, bool flagBefore) {
    // The flag is shared state that outlives a single call, so each run sets it to a known value
    // first.
    isPassportConfigLoaded() = flagBefore;
    std::vector<bool> got;
    // Collecting the answers in a vector exposes a completion that is called twice or not at all:
    // both return nothing, which never equals the expected false.
    GlobalPassportConfig::update(outcome, [&](bool accepted) { got.push_back(accepted); });
    MainQueue::shared().drain();  // toasts are queued
    if (got.size() != 1) return std::nullopt;
    return got.front();
  }
};

TEST_F(GlobalPassportConfigTest, OnlyACodeOneReplyIsAcceptedAndAnythingElseClearsTheFlag) {
  struct Case {
    const char* name;
    Outcome outcome;
    std::vector<std::string> toasts;
  };
  // The toast follows msg, not code: it appears whenever msg is text, even with no code at all,
  // and not when msg is missing or a number. Code 1.5 is refused, so the value is not cut down to
  // 1, and neither is the text "1" converted.
  const std::vector<Case> refused = {
      {"request failed", failure(), {}},
      {"reply not an object", reply(std::nullopt), {}},
      {"reply an array", reply(json::array({1, "m"})), {}},
      {"no code", reply(json{{"msg", "m"}}), {"m"}},
      {"code as text", reply(json{{"code", "1"}, {"msg", "服务维护中"}}), {"服务维护中"}},
      {"code 1.5", reply(json{{"code", 1.5}, {"msg", "m"}}), {"m"}},
      {"code null, no msg", reply(json{{"code", nullptr}}), {}},
      {"code 0", reply(json{{"code", 0}, {"msg", "配置错误"}}), {"配置错误"}},
      {"code 2 without msg", reply(json{{"code", 2}}), {}},
      {"code 2, msg not text", reply(json{{"code", 2}, {"msg", 5}}), {}},
  };
  for (const auto& test : refused) {
    SCOPED_TRACE(test.name);
    // Starting from true shows that a refusal clears the flag; starting from false shows that it
    // does not set it.
    for (const bool before : {false, true}) {
      ProgressHUDTesting::reset();
      EXPECT_EQ(apply(test.outcome, before), false);
      EXPECT_FALSE(isPassportConfigLoaded());
      EXPECT_EQ(toasts(), test.toasts);
    }
  }
  // Holds after all refusals together, and needs the address to be empty when the test begins.
  EXPECT_EQ(GlobalPassportConfig::captchaH5Url(), "");
}

TEST_F(GlobalPassportConfigTest, AnAcceptedReplySetsTheFlagAndTheCaptchaAddress) {
  struct Case {
    json body;
    std::string captcha;
  };
  // Code 1.0 is accepted like 1. The order matters: the last three bodies follow one that set an
  // address, so their empty result shows that an unusable or missing address replaces the old one
  // instead of leaving it.
  const std::vector<Case> accepted = {
      {{{"code", 1}, {"config", {{"captcha_h5_url", "https://captcha.test/h5"}}}},
       "https://captcha.test/h5"},
      {{{"code", 1.0}, {"config", {{"captcha_h5_url", "https://captcha.test/2"}}}},
       "https://captcha.test/2"},
      {{{"code", 1}, {"config", {{"captcha_h5_url", 7}}}}, ""},
      {{{"code", 1}, {"config", "https://captcha.test/flat"}}, ""},
      {{{"code", 1}}, ""},
  };
  for (const auto& [body, captcha] : accepted) {
    SCOPED_TRACE(body.dump());
    // Stays empty if the completion never runs, so the check below fails then too. The queue is
    // not drained first, so the completion has to run inside update.
    std::optional<bool> flagSeen;
    isPassportConfigLoaded() = false;
    GlobalPassportConfig::update(reply(body), [&](bool accepted) {
      EXPECT_TRUE(accepted);
      flagSeen = isPassportConfigLoaded().load();
    });
    EXPECT_EQ(flagSeen, true);  // already set when the completion runs
    EXPECT_EQ(GlobalPassportConfig::captchaH5Url(), captcha);
  }
  // A toast would still be waiting in the queue; without draining, the empty check could pass too
  // early.
  MainQueue::shared().drain();
  EXPECT_TRUE(toasts().empty());
}

TEST_F(GlobalPassportConfigTest, TheConfigurationFromTheEmulatorIsAcceptedAndAFailedCallIsNot) {
  // Started before the configuration is built, because sdkserver takes its address.
  VeskEmulator::Emulator emulator;
  emulator.start();
  auto config = std::make_shared<ConfigModel>();
  config->AppID = "pp-1001";
  config->appKey = "ppkey-1001";
  config->sdkserver = emulator.passportUrl();
  setConfigModel(config);
  VeskHTTPClient::initSession(VeskHTTPClientOptions::defaultVeskHTTPClientOptions());

  // Runs the main queue until the completion has answered or ten seconds pass. A timeout returns
  // an empty optional, which matches neither true nor false, so it fails both kinds of expectation
  // below.
  const auto fetch = [] {
    std::optional<bool> accepted;
    API::Passport::config([&](Outcome outcome) {
      GlobalPassportConfig::update(outcome, [&](bool ok) { accepted = ok; });
    });
    MainQueue::shared().runUntil([&] { return accepted.has_value(); }, 10s);
    return accepted;
  };

  EXPECT_EQ(fetch(), true);
  EXPECT_TRUE(isPassportConfigLoaded());
  EXPECT_EQ(GlobalPassportConfig::captchaH5Url(), emulator.passportUrl() + "/captcha");

  VeskEmulator::Fault refusal;
  refusal.serverCode = "-3";
  // An injected fault serves one call: the fetch after the refusal succeeds again without anything
  // being removed.
  emulator.injectFault("/passport/v3/config", refusal);
  EXPECT_EQ(fetch(), false);
  EXPECT_FALSE(isPassportConfigLoaded());

  // Sets the flag again, so that the dropped connection has something to clear.
  EXPECT_EQ(fetch(), true);
  VeskEmulator::Fault drop;
  drop.closeConnection = true;
  emulator.injectFault("/passport/v3/config", drop);
  EXPECT_EQ(fetch(), false);
  EXPECT_FALSE(isPassportConfigLoaded());
  MainQueue::shared().drain();
  // The first text is the msg of the injected refusal. The refused table shows update adding no
  // toast for a failed request, so the second belongs to the call itself.
  EXPECT_EQ(toasts(), (std::vector<std::string>{"injected failure", "网络错误"}));

  // The two injected faults do not count as rejections.
  EXPECT_TRUE(emulator.rejections().empty());
  emulator.stop();
}

}  // namespace
