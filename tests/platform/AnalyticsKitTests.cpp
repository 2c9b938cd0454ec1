// The analytics kit stand-in: which configurations start, how an event is built, the event file.
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/kits/AnalyticsKit.h"
#include "support/TestApp.h"

using namespace VeskPlatform;

namespace {

std::vector<nlohmann::json> fileLines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

}  // namespace

class AnalyticsKitTest : public VeskTesting::AppTest {};

TEST_F(AnalyticsKitTest, StartsOnlyWithAnAppIdAServerAndAPlainName) {
  const std::vector<AnalyticsConfig> refused = {
      {"vesk_sdk", "", "https://collector.example"},
      {"vesk_sdk", "app-1", ""},
      {"", "app-1", "https://collector.example"},
      {"..", "app-1", "https://collector.example"},
      {"../escape", "app-1", "https://collector.example"},
  };
  for (const auto& config : refused) {
    EXPECT_EQ(AnalyticsKit::start(config), nullptr) << config.instanceName << "|" << config.appId;
  }
  EXPECT_EQ(AnalyticsKit::instance("vesk_sdk"), nullptr);

  auto first = AnalyticsKit::start({"vesk_sdk", "app-1", "https://collector.example"});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(AnalyticsKit::instance("vesk_sdk"), first);
  EXPECT_EQ(first->config().appId, "app-1");
  EXPECT_EQ(AnalyticsKit::startRequests().size(), refused.size() + 1);

  // The distinct id stays the same for an instance and differs between instances.
  auto second = AnalyticsKit::start({"vesk_sdk", "app-2", "https://collector.example"});
  EXPECT_EQ(AnalyticsKit::instance("vesk_sdk"), second);
  EXPECT_EQ(first->distinctId(), first->distinctId());
  EXPECT_NE(first->distinctId(), second->distinctId());
  EXPECT_EQ(first->distinctId().size(), 36u);
}

TEST_F(AnalyticsKitTest, EventCarriesSuperThenDynamicThenItsOwnProperties) {
  auto instance = AnalyticsKit::start({"game", "app-1", "https://collector.example"});
  ASSERT_NE(instance, nullptr);
  instance->setSuperProperties({{"a", "super"}, {"b", "super"}, {"c", "super"}, {"gone", 1}});
  instance->clearSuperProperties();
  instance->setSuperProperties({{"a", "super"}, {"b", "super"}, {"c", "super"}});
  int built = 0;
  instance->setDynamicSuperProperties([&built] {
    ++built;
    return nlohmann::json{{"b", "dynamic"}, {"c", "dynamic"}, {"n", built}};
  });

  instance->track("first", {{"c", "own"}});
  instance->login("cp-7");
  instance->track("second", nlohmann::json::object());
  instance->logout();
  instance->setDynamicSuperProperties(nullptr);
  instance->track("third", {{"x", true}});

  const auto events = instance->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].properties,
            (nlohmann::json{{"a", "super"}, {"b", "dynamic"}, {"c", "own"}, {"n", 1}}));
  EXPECT_FALSE(events[0].accountId.has_value());
  EXPECT_EQ(events[1].properties["n"], 2);  // the provider runs for every event
  EXPECT_EQ(events[1].accountId, "cp-7");
  EXPECT_EQ(events[2].properties,
            (nlohmann::json{{"a", "super"}, {"b", "super"}, {"c", "super"}, {"x", true}}));
  EXPECT_FALSE(events[2].accountId.has_value());

  std::vector<std::string> operations;
  for (const auto& call : instance->calls()) operations.push_back(call.operation);
  EXPECT_EQ(operations, (std::vector<std::string>{"setSuperProperties", "clearSuperProperties",
                                                  "setSuperProperties", "setDynamicSuperProperties",
                                                  "track", "login", "track", "logout",
                                                  "setDynamicSuperProperties", "track"}));
  // A track call records what the caller passed, not the event as built.
  EXPECT_EQ(instance->calls()[4].argument,
            (nlohmann::json{{"event", "first"}, {"properties", {{"c", "own"}}}}));
}

TEST_F(AnalyticsKitTest, EveryEventIsOneJsonLineInAPrivateFile) {
  app.clock()->setWallTime(std::chrono::system_clock::from_time_t(1709251509) +
                           std::chrono::milliseconds(42));
  auto instance = AnalyticsKit::start({"vesk_sdk", "app-1", "https://collector.example"});
  ASSERT_NE(instance, nullptr);
  instance->setSuperProperties({{"plan_id", "7"}});
  instance->login("cp-7");
  instance->track("sdk_login", {{"sdk_login_event_id", 1011}});
  instance->logout();
  instance->track("sdk_pay", {{"money", 6.0}});

  const std::string path = app.rootPath() + "/Library/Analytics/vesk_sdk.jsonl";
  EXPECT_EQ(instance->eventFilePath(), path);
  const auto lines = fileLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            (nlohmann::json{{"time", "2024-03-01T00:05:09.042Z"},
                            {"app_id", "app-1"},
                            {"event", "sdk_login"},
                            {"distinct_id", instance->distinctId()},
                            {"account_id", "cp-7"},
                            {"properties", {{"plan_id", "7"}, {"sdk_login_event_id", 1011}}}}));
  EXPECT_FALSE(lines[1].contains("account_id"));
  EXPECT_EQ(lines[1]["properties"]["money"], 6.0);

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AnalyticsKitTest, ConcurrentTrackingKeepsWholeLinesAndTheProviderMayCallBack) {
  auto instance = AnalyticsKit::start({"vesk_sdk", "app-1", "https://collector.example"});
  ASSERT_NE(instance, nullptr);
  // A provider that reads the instance back must not deadlock.
  AnalyticsInstance* self = instance.get();  // not a shared_ptr: the instance keeps the provider
  instance->setDynamicSuperProperties([self] {
    return nlohmann::json{{"supers", self->superProperties().size()}};
  });

  constexpr int kThreads = 4, kEvents = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&instance, t] {
      for (int i = 0; i < kEvents; ++i) {
        instance->setSuperProperties({{"thread", t}});
        instance->track("e", {{"i", i}, {"t", t}});
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(instance->events().size(), static_cast<std::size_t>(kThreads * kEvents));
  const auto lines = fileLines(instance->eventFilePath());  // each line parses as JSON
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEvents));
}

TEST_F(AnalyticsKitTest, ALongSessionKeepsOnlyTheLatestCallsAndEventsInMemory) {
  auto instance = AnalyticsKit::start({"game", "app-1", "https://collector.example"});
  ASSERT_NE(instance, nullptr);
  const std::size_t limit = AnalyticsInstance::kRecordLimit;
  const std::size_t tracked = 3 * limit + 7;
  for (std::size_t i = 0; i < tracked; ++i) {
    instance->track("event_" + std::to_string(i), {{"i", i}});
    if (i % 2 == 0) instance->login("account-" + std::to_string(i));
  }
  const auto events = instance->events();
  ASSERT_EQ(events.size(), limit);
  EXPECT_EQ(events.front().name, "event_" + std::to_string(tracked - limit));
  EXPECT_EQ(events.back().name, "event_" + std::to_string(tracked - 1));
  const auto calls = instance->calls();
  ASSERT_EQ(calls.size(), limit);
  EXPECT_EQ(calls.back().operation, "login");
  EXPECT_EQ(calls.back().argument, "account-" + std::to_string(tracked - 1));
  EXPECT_EQ(calls[calls.size() - 2].argument["event"], "event_" + std::to_string(tracked - 1));
  // The event file still holds every event.
  EXPECT_EQ(fileLines(instance->eventFilePath()).size(), tracked);
}
