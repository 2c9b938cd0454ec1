// The event bus between the core and the plug-in modules: which handlers a post reaches, in what
// order, what is logged, the events' values and their shared user record, and use from several
// threads at once.
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "China/CHAccountService.h"
#include "VeskAPI/SharedEventDispatcher.h"
#include "VeskAPI/VeskAPI.h"
#include "platform/logging/LoggingSystem.h"
#include "support/listener/OwnProcess.h"

using namespace VeskAPI;

namespace {

// Keeps every record logged by the loggers made after it was installed.
class RecordingHandler : public VeskPlatform::LogHandler {
 public:
  struct Record {
    VeskPlatform::LogLevel level;
    std::string label;
    std::string message;
  };

  explicit RecordingHandler(std::string label) : label_(std::move(label)) {}

  void log(VeskPlatform::LogLevel level, const std::string& message,
           const std::optional<VeskPlatform::Metadata>&, std::string_view, std::string_view,
           std::string_view, unsigned) override {
    std::lock_guard<std::mutex> lock(mutex());
    records().push_back({level, label_, message});
  }
  VeskPlatform::Metadata metadata() const override { return {}; }
  void setMetadata(VeskPlatform::Metadata) override {}
  VeskPlatform::LogLevel logLevel() const override { return VeskPlatform::LogLevel::trace; }
  void setLogLevel(VeskPlatform::LogLevel) override {}

  static std::vector<Record> logged() {
    std::lock_guard<std::mutex> lock(mutex());
    return records();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Record>& records() {
    static std::vector<Record> r;
    return r;
  }
  std::string label_;
};

// The logging system is set up once per process and the dispatcher keeps the logger it took when
// it was made, so every test runs in a process of its own, where the dispatcher, the account
// service and the loggers start fresh: the recording handler is installed there before the tracking
// logger is first used.
class EventDispatcherTest : public ::testing::Test {
 protected:
  static bool installRecorder() {
    return VeskPlatform::LoggingSystem::bootstrap(
        [](const std::string& label) { return std::make_shared<RecordingHandler>(label); });
  }
  void SetUp() override {
    VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
    ASSERT_TRUE(installRecorder());  // before the dispatcher takes its logger
    bus_ = &EventDispatcher::shared();
  }
  EventDispatcher& bus() { return *bus_; }

  // "level message" of every record of the tracking logger.
  static std::vector<std::string> trackingLog() {
    std::vector<std::string> out;
    for (const auto& record : RecordingHandler::logged()) {
      if (record.label != "DaduDID.Tracking") continue;
      out.push_back(std::string(VeskPlatform::toString(record.level)) + " " + record.message);
    }
    return out;
  }

  EventDispatcher* bus_ = nullptr;
};

using Log = std::vector<std::string>;

// Warned once per name, however often and from however many threads it is posted: a session
// without a module posts the same unheard event at every purchase.
TEST_F(EventDispatcherTest, APostWithoutSubscribersWarnsOncePerNameAndDoesNothingElse) {
  bus().dispatch(std::make_shared<LogoutEvent>());
  EXPECT_EQ(trackingLog(), Log{"warning Not found event: LogoutEvent"});
  bus().dispatch(std::make_shared<LogoutEvent>());
  EXPECT_EQ(trackingLog(), Log{"warning Not found event: LogoutEvent"});

  // A subscriber of another class does not make the post found; another name has its own line.
  bus().registerHandler<LoginStartEvent>([](const std::shared_ptr<LoginStartEvent>&) {});
  bus().dispatch(std::make_shared<LogoutEvent>());
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([this] {
      for (int i = 0; i < 100; ++i) bus().dispatch(std::make_shared<IAPFailedEvent>());
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(trackingLog(), (Log{"warning Not found event: LogoutEvent",
                                "warning Not found event: IAPFailedEvent"}));
}

TEST_F(EventDispatcherTest, HandlersRunInRegistrationOrderOnThePostingThreadBeforeThePostReturns) {
  std::vector<std::string> calls;
  std::vector<std::shared_ptr<EnterGameEvent>> received;
  const auto poster = std::this_thread::get_id();
  auto first = [&](const std::shared_ptr<EnterGameEvent>& event) {
    EXPECT_EQ(std::this_thread::get_id(), poster);
    calls.push_back("first");
    received.push_back(event);
  };
  bus().registerHandler<EnterGameEvent>(first);
  bus().registerHandler<EnterGameEvent>([&](const std::shared_ptr<EnterGameEvent>& event) {
    calls.push_back("second");
    received.push_back(event);
  });
  bus().registerHandler<EnterGameEvent>(first);  // the same handler again is called again

  auto role = std::make_shared<RoleInfo>();
  role->roleId = "r-7";
  auto event = std::make_shared<EnterGameEvent>(role);
  bus().dispatch(event);

  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "first"}));
  for (const auto& got : received) {
    EXPECT_EQ(got, event);  // the poster's object, not a copy
    EXPECT_EQ(got->roleInfo, role);
  }
  EXPECT_TRUE(trackingLog().empty());
}

TEST_F(EventDispatcherTest, OnlyHandlersOfExactlyThePostedClassRun) {
  std::vector<std::string> calls;
  // Filed under "UserEvent": no post of a derived class reaches it.
  bus().registerHandler<UserEvent>(
      [&](const std::shared_ptr<UserEvent>&) { calls.push_back("base"); });
  // Filed under "LoginStartEvent" but taking the base class: skipped with a warning at every post,
  // while the handlers after it still run.
  bus().registerHandler<LoginStartEvent, UserEvent>(
      [&](const std::shared_ptr<UserEvent>&) { calls.push_back("base-typed"); });
  bus().registerHandler<LoginStartEvent>([&](const std::shared_ptr<LoginStartEvent>& event) {
    calls.push_back("exact:" + event->accountType.value_or("-"));
  });

  bus().dispatch(std::make_shared<LoginStartEvent>("Phone"));
  bus().dispatch(std::make_shared<LoginStartEvent>("Email"));
  EXPECT_EQ(calls, (std::vector<std::string>{"exact:Phone", "exact:Email"}));
  EXPECT_EQ(trackingLog(), (Log{"warning Invalid EventCallback: LoginStartEvent",
                                "warning Invalid EventCallback: LoginStartEvent"}));

  // Posted under its base class, a LoginStartEvent is still filed under its own name, and now only
  // the base-typed handler matches what the poster names.
  calls.clear();
  std::shared_ptr<UserEvent> asBase = std::make_shared<LoginStartEvent>("Other");
  bus().dispatch(asBase);
  EXPECT_EQ(calls, (std::vector<std::string>{"base-typed"}));
  EXPECT_EQ(trackingLog().back(), "warning Invalid EventCallback: LoginStartEvent");
}

TEST_F(EventDispatcherTest, EveryClassIsFiledUnderItsOwnName) {
  const std::vector<std::pair<std::shared_ptr<UserEvent>, std::string>> events = {
      {std::make_shared<UserEvent>(), "UserEvent"},
      {std::make_shared<LoginStartEvent>(), "LoginStartEvent"},
      {std::make_shared<LoginSuccessfulEvent>(), "LoginSuccessfulEvent"},
      {std::make_shared<LoginFailedEvent>(), "LoginFailedEvent"},
      {std::make_shared<RegistSuccessfulEvent>(), "RegistSuccessfulEvent"},
      {std::make_shared<RegistFailedEvent>(), "RegistFailedEvent"},
      {std::make_shared<LogoutEvent>(), "LogoutEvent"},
      {std::make_shared<EnterGameEvent>(), "EnterGameEvent"},
      {std::make_shared<CreateRoleEvent>(), "CreateRoleEvent"},
      {std::make_shared<ItemConsumeEvent>(), "ItemConsumeEvent"},
      {std::make_shared<CreateOrderSuccessfulEvent>(), "CreateOrderSuccessfulEvent"},
      {std::make_shared<CreateOrderFailedEvent>(), "CreateOrderFailedEvent"},
      {std::make_shared<IAPSuccessfulEvent>(), "IAPSuccessfulEvent"},
      {std::make_shared<IAPFailedEvent>(), "IAPFailedEvent"},
      {std::make_shared<ReceiptValidationSuccessfulEvent>(), "ReceiptValidationSuccessfulEvent"},
      {std::make_shared<ReceiptValidationFailedEvent>(), "ReceiptValidationFailedEvent"},
  };
  Log expected;
  for (const auto& [event, name] : events) {
    EXPECT_EQ(event->eventClassName(), name);
    bus().dispatch(event);
    expected.push_back("warning Not found event: " + name);
  }
  EXPECT_EQ(trackingLog(), expected);
}

TEST_F(EventDispatcherTest, EventsStartWithTheirDefaultsAndTakeTheGivenValues) {
  EXPECT_FALSE(LoginStartEvent().accountType.has_value());
  EXPECT_FALSE(RegistFailedEvent().accountType.has_value());
  EXPECT_EQ(LoginSuccessfulEvent("AppleID").accountType, "AppleID");
  EXPECT_EQ(EnterGameEvent().roleInfo, nullptr);
  EXPECT_EQ(ItemConsumeEvent().amount, "");
  EXPECT_EQ(ItemConsumeEvent("648").amount, "648");

  const CreateOrderSuccessfulEvent fresh;
  EXPECT_TRUE(fresh.douyinUOPtrack);
  EXPECT_EQ(fresh.orderId, "");
  EXPECT_EQ(fresh.userId, "");
  EXPECT_EQ(fresh.product, nullptr);

  auto product = std::make_shared<Product>();
  const CreateOrderSuccessfulEvent created("cp-1", "T-1", product, false);
  EXPECT_EQ(created.userId, "cp-1");
  EXPECT_EQ(created.orderId, "T-1");
  EXPECT_EQ(created.product, product);
  EXPECT_FALSE(created.douyinUOPtrack);

  EXPECT_EQ(IAPFailedEvent(std::nullopt, product).orderId, "");
  EXPECT_EQ(IAPSuccessfulEvent(std::nullopt, nullptr).orderId, "");
  EXPECT_EQ(IAPSuccessfulEvent("T-2", product).orderId, "T-2");
  EXPECT_EQ(ReceiptValidationSuccessfulEvent("T-3", product).product, product);
  EXPECT_EQ(CreateOrderFailedEvent("cp-2", product).userId, "cp-2");
}

TEST_F(EventDispatcherTest, EventsShareTheCurrentUserAndSeeLaterChanges) {
  const LogoutEvent before;
  const auto& current = CHAccountService::shared().currentUser();
  EXPECT_EQ(before.user, current);
  // Nothing logged in (the Global flavour): the fresh record's values.
  EXPECT_EQ(before.user->token(), "");
  EXPECT_EQ(before.user->cpUid(), "");
  EXPECT_EQ(current->accountType(), "Phone");
  EXPECT_FALSE(current->isLogin());

  current->setCpUid("cp-42");
  current->setToken("token-42");
  EXPECT_EQ(before.user->cpUid(), "cp-42");
  EXPECT_EQ(before.user->token(), "token-42");
  EXPECT_EQ(IAPFailedEvent(std::nullopt, nullptr).user, current);
}

TEST_F(EventDispatcherTest, HandlersMayRegisterAndPostWhileAPostRuns) {
  int later = 0;
  int nested = 0;
  bus().registerHandler<ItemConsumeEvent>([&](const std::shared_ptr<ItemConsumeEvent>&) {
    // Registered during the post: not part of this post, part of the next.
    bus().registerHandler<ItemConsumeEvent>(
        [&](const std::shared_ptr<ItemConsumeEvent>&) { ++later; });
    bus().dispatch(std::make_shared<LogoutEvent>());
  });
  bus().registerHandler<LogoutEvent>([&](const std::shared_ptr<LogoutEvent>&) { ++nested; });

  bus().dispatch(std::make_shared<ItemConsumeEvent>("1"));
  EXPECT_EQ(later, 0);
  EXPECT_EQ(nested, 1);
  bus().dispatch(std::make_shared<ItemConsumeEvent>("2"));
  EXPECT_EQ(later, 1);
  EXPECT_EQ(nested, 2);
}

TEST_F(EventDispatcherTest, AFailingHandlerDoesNotReachThePosterOrStopTheOthers) {
  int after = 0;
  bus().registerHandler<CreateRoleEvent>(
      [](const std::shared_ptr<CreateRoleEvent>&) { throw std::runtime_error("module failed"); });
  bus().registerHandler<CreateRoleEvent>([&](const std::shared_ptr<CreateRoleEvent>&) { ++after; });

  EXPECT_NO_THROW(bus().dispatch(std::make_shared<CreateRoleEvent>()));
  EXPECT_EQ(after, 1);
  EXPECT_EQ(trackingLog(), Log{"error EventCallback failed: CreateRoleEvent"});
}

TEST_F(EventDispatcherTest, PostsAndRegistrationsFromManyThreadsLoseNothing) {
  constexpr int kPosters = 4, kPostsEach = 500, kRegistrars = 2, kRegistrationsEach = 100;
  std::atomic<int> early{0};
  std::atomic<int> registeredCalls{0};
  bus().registerHandler<IAPSuccessfulEvent>(
      [&](const std::shared_ptr<IAPSuccessfulEvent>&) { early.fetch_add(1); });

  std::vector<std::thread> threads;
  for (int t = 0; t < kPosters; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPostsEach; ++i) bus().dispatch(std::make_shared<IAPSuccessfulEvent>());
    });
  }
  for (int t = 0; t < kRegistrars; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRegistrationsEach; ++i) {
        bus().registerHandler<ReceiptValidationSuccessfulEvent>(
            [&](const std::shared_ptr<ReceiptValidationSuccessfulEvent>&) {
              registeredCalls.fetch_add(1);
            });
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(early.load(), kPosters * kPostsEach);
  bus().dispatch(std::make_shared<ReceiptValidationSuccessfulEvent>());
  EXPECT_EQ(registeredCalls.load(), kRegistrars * kRegistrationsEach);
}

TEST_F(EventDispatcherTest, AReplacedDispatcherStartsEmptyAndTheOldOneStaysUsable) {
  int calls = 0;
  EventDispatcher& old = EventDispatcher::shared();
  old.registerHandler<LogoutEvent>([&](const std::shared_ptr<LogoutEvent>&) { ++calls; });

  replaceSharedEventDispatcher(std::make_shared<EventDispatcher>());
  EXPECT_NE(&EventDispatcher::shared(), &old);
  EventDispatcher::shared().dispatch(std::make_shared<LogoutEvent>());
  EXPECT_EQ(calls, 0);
  old.dispatch(std::make_shared<LogoutEvent>());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(trackingLog(), Log{"warning Not found event: LogoutEvent"});
}

}  // namespace
