// The ping test through a scripted transport, the network-delay message it leads to, and one real
// test of this machine's loopback address where ICMP datagram sockets are allowed.
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "DavarDataInternal/QjPingTest.h"
#include "ReportingClientFixture.h"

namespace DavarTesting {
namespace {

using DavarData::PingTransport;
using DavarData::QjPingTest;
using DavarData::TimeValue;

// What the scripted endpoint answers to each receive, in order.
struct Reply {
  // How one receive() ends. waitForRelease holds the tester's thread inside receive() until the
  // test releases or interrupts it, so a test can act while a ping test is certainly still
  // running; the other kinds return at once.
  enum Kind { answer, lost, wrongIdentifier, wrongType, tooShort, waitForRelease } kind;
  // Never slept: receive() adds it to the send time found in the packet, so a reply with a 60 ms
  // round trip costs no real time.
  int delayMs = 0;
};
Reply answer(int ms) { return {Reply::answer, ms}; }

// Shared between a test and the transports its tester makes.
struct Script {
  PingTransport::OpenResult open = PingTransport::OpenResult::opened;
  std::vector<Reply> replies;
  std::mutex mutex;
  std::condition_variable cv;
  // Both flags stay set once raised. A release or interrupt that comes before the tester's thread
  // reaches its wait is therefore not lost, because the wait checks the flags before it sleeps.
  bool released = false;
  bool interrupted = false;
  // Filled on the tester's thread. The tests read it only after the finish block has been called
  // or shutdown() has returned, when nothing is being added any more.
  std::vector<std::vector<std::uint8_t>> sent;
  std::vector<std::string> openedHosts;

  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    cv.notify_all();
  }
};

class ScriptedTransport final : public PingTransport {
 public:
  explicit ScriptedTransport(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  OpenResult open(const std::string& host) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    // Noted before the result is returned, so a host that fails to open is listed too.
    script_->openedHosts.push_back(host);
    return script_->open;
  }
  std::uint16_t identifier() const override {
    // The low 16 bits of the process id, for example 70000 becomes 4464. The packet test computes
    // the expected identifier in the same way.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(getpid()) & 0xffffU);
  }
  bool send(const std::uint8_t* packet, std::size_t size) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->sent.emplace_back(packet, packet + size);
    return true;
  }
  // The time limit is ignored: a lost reply returns at once instead of using up the tester's
  // receive timeout, which keeps the rows with losses fast.
  std::optional<Datagram> receive(std::chrono::milliseconds) override {
    std::unique_lock<std::mutex> lock(script_->mutex);
    // A script that has run out counts as lost replies rather than as an error, so a list that is
    // too short shows up as a higher loss figure.
    if (next_ >= script_->replies.size()) return std::nullopt;
    const Reply reply = script_->replies[next_++];
    // The reply is built from the latest request, so identifier, sequence number and send time
    // match it unless the kind spoils them below. At least one send() must have come before, since
    // back() needs an element.
    std::vector<std::uint8_t> echo = script_->sent.back();
    echo[0] = 0;  // echo reply
    TimeValue sentAt;
    // The tester writes its send time into the packet, seconds from byte 8 and microseconds from
    // byte 16. memcpy reads them whatever the alignment of the byte buffer.
    std::memcpy(&sentAt.sec, &echo[8], sizeof sentAt.sec);
    std::memcpy(&sentAt.usec, &echo[16], sizeof sentAt.usec);
    Datagram datagram{echo, sentAt};
    // The receive time is the send time plus the delay, with full seconds carried over: 995000 us
    // plus 10 ms is 1005000 us, which adds one second and leaves 5000 us.
    const std::int64_t micros = sentAt.usec + std::int64_t{reply.delayMs} * 1000;
    datagram.received.sec += micros / 1000000;
    datagram.received.usec = static_cast<std::int32_t>(micros % 1000000);
    switch (reply.kind) {
      case Reply::answer:
        return datagram;
      case Reply::lost:
        return std::nullopt;
      case Reply::wrongIdentifier:
        // Flipping all bits of one identifier byte gives a different identifier for every process
        // id, so this reply can never match by chance.
        datagram.icmp[4] ^= 0xff;
        return datagram;
      case Reply::wrongType:
        datagram.icmp[0] = 3;  // destination unreachable
        return datagram;
      case Reply::tooShort:
        // Six bytes keep the type and the identifier correct but end before the sequence number,
        // so only a check of the length can refuse this reply.
        datagram.icmp.resize(6);
        return datagram;
      case Reply::waitForRelease:
        // The wait gives up the mutex while it sleeps; otherwise release() and interrupt() could
        // never take it to set their flags. If both flags are set, the interrupt wins and no
        // datagram is returned.
        script_->cv.wait(lock, [this] { return script_->released || script_->interrupted; });
        return script_->interrupted ? std::nullopt : std::optional<Datagram>(datagram);
    }
    return std::nullopt;
  }
  void interrupt() override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->interrupted = true;
    script_->cv.notify_all();
  }

 private:
  std::shared_ptr<Script> script_;
  // Kept per transport and not in the script, so each new transport starts again at the first
  // reply. Guarded by the script's mutex like the rest.
  std::size_t next_ = 0;
};

using Result = std::array<std::string, 4>;

// Runs the shared tester against a script. The tester outlives each test, so the destructor has to
// take back what refers to this fixture.
class PingTest : public ReportingClientTest {
 protected:
  PingTest() {
    tester().setRequestInterval(std::chrono::nanoseconds(0));
    // The lambda reads script_ when a transport is made, not now. A test may therefore put a new
    // script in place between two runs, as the table of results does.
    tester().setTransportFactory([this] { return std::make_unique<ScriptedTransport>(script_); });
  }
  ~PingTest() override {
    // The order matters: the tester's thread must have ended before the factory, which holds a
    // pointer to this fixture, is dropped and the fixture goes away.
    tester().shutdown();
    tester().setTransportFactory(nullptr);
  }
  static QjPingTest& tester() { return QjPingTest::getShareStance(); }

  // Runs one test of `host` and waits for its finish block.
  Result run(const std::optional<std::string>& host) {
    // The block shares ownership of the promise, so a call that comes after the wait below has
    // given up still finds a live object.
    auto done = std::make_shared<std::promise<Result>>();
    auto future = done->get_future();
    tester().ping(host, [done](const std::string& passed, const std::string& testedHost,
                               const std::string& lost, const std::string& delay) {
      done->set_value({passed, testedHost, lost, delay});
    });
    if (future.wait_for(DavarTesting::kRealTimeWaitLimit) != std::future_status::ready) {
      ADD_FAILURE() << "the finish block was not called";
      // Four empty texts, which match none of the expected results, so a caller that compares them
      // fails as well.
      return {};
    }
    return future.get();
  }

  std::shared_ptr<Script> script_ = std::make_shared<Script>();
};

// Each result is passed, host, loss in percent and delay in ms. The delay is the mean of the
// answered requests, truncated: 10, 10, 11 and 11 give 42 / 4 = 10.5, so "10", and two lost of six
// give "33.3". A test whose requests all went unanswered still counts as passed, with a delay of
// "5000"; only a failed open gives "0".
TEST_F(PingTest, ResultsFollowTheRepliesThatCameBack) {
  struct Row {
    const char* name;
    PingTransport::OpenResult open;
    std::vector<Reply> replies;
    Result expected;
  };
  const Reply lost{Reply::lost};
  const std::vector<Row> rows = {
      {"all six answered",
       PingTransport::OpenResult::opened,
       {answer(10), answer(20), answer(30), answer(40), answer(50), answer(60)},
       {"1", "game.example", "0.0", "35"}},
      {"four of six, mean truncated",
       PingTransport::OpenResult::opened,
       {answer(10), lost, answer(10), answer(11), lost, answer(11)},
       {"1", "game.example", "33.3", "10"}},
      {"three of six",
       PingTransport::OpenResult::opened,
       {lost, answer(5), lost, answer(5), lost, answer(5)},
       {"1", "game.example", "50.0", "5"}},
      {"only echo replies to this endpoint count",
       PingTransport::OpenResult::opened,
       {{Reply::wrongIdentifier, 1},
        answer(7),
        {Reply::wrongType, 1},
        answer(7),
        {Reply::tooShort, 1},
        answer(7)},
       {"1", "game.example", "50.0", "7"}},
      {"nothing answered",
       PingTransport::OpenResult::opened,
       {lost, lost, lost, lost, lost, lost},
       {"1", "game.example", "100.0", "5000"}},
      {"no ICMP endpoint",
       PingTransport::OpenResult::noSocket,
       {},
       {"0", "game.example", "100.0", "0"}},
      {"host not resolved",
       PingTransport::OpenResult::unresolved,
       {},
       {"0", "game.example", "100.0", "0"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    script_ = std::make_shared<Script>();
    script_->open = row.open;
    script_->replies = row.replies;
    // Standard output is the game's: nothing the tester meets is written there.
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(std::string("game.example")), row.expected);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Losses do not cut a test short: all six requests go out once the endpoint is open, and none
    // when opening failed.
    EXPECT_EQ(script_->sent.size(), row.open == PingTransport::OpenResult::opened ? 6u : 0u);
  }
}

TEST_F(PingTest, SixEchoRequestsNumberedOneToSixWithAValidChecksum) {
  script_->replies.assign(6, answer(1));
  run(std::string("10.1.2.3"));
  ASSERT_EQ(script_->sent.size(), 6u);
  // One entry: the endpoint is opened once and serves all six requests.
  EXPECT_EQ(script_->openedHosts, std::vector<std::string>{"10.1.2.3"});
  const auto pid = static_cast<std::uint16_t>(static_cast<std::uint32_t>(getpid()) & 0xffffU);
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& packet = script_->sent[i];
    ASSERT_EQ(packet.size(), 64u);
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    // Copied without a byte swap, so the comparisons below expect both numbers in the machine's
    // own byte order.
    std::memcpy(&identifier, &packet[4], 2);
    std::memcpy(&sequence, &packet[6], 2);
    EXPECT_EQ(packet[0], 8);
    EXPECT_EQ(packet[1], 0);
    EXPECT_EQ(identifier, pid);
    EXPECT_EQ(sequence, i + 1);
    EXPECT_EQ(DavarData::cal_chksum(packet.data(), packet.size()), 0);  // checksum included
    // The first 8 bytes are the ICMP header and the next 16 the send time; the remaining 40 of the
    // 64 must be zero.
    EXPECT_TRUE(std::all_of(packet.begin() + 24, packet.end(), [](auto b) { return b == 0; }));
  }
}

TEST_F(PingTest, ChecksumAndRoundTripArithmetic) {
  // RFC 1071's example words 0001 f203 f4f5 f6f7 sum to ddf2 (before the complement), whatever the
  // byte order, when read and written in the same order.
  const std::uint16_t words[] = {0x0001, 0xf203, 0xf4f5, 0xf6f7};
  // The words add up to 0x2ddf0; folding the carry 2 back in gives 0xddf2, whose complement is
  // 0x220d. The cast is needed because ~ works on an int and would leave the upper bits set.
  EXPECT_EQ(DavarData::cal_chksum(words, sizeof words), static_cast<std::uint16_t>(~0xddf2));
  const std::uint8_t odd[] = {0x01, 0x02, 0x03};
  std::uint16_t first = 0;
  std::memcpy(&first, odd, 2);
  // The odd last byte is added by its plain value. On a little-endian machine the sum is 0x0201 +
  // 0x03 = 0x0204 and the result 0xfdfb.
  EXPECT_EQ(DavarData::cal_chksum(odd, 3), static_cast<std::uint16_t>(~(first + 0x03)));

  TimeValue received{2, 100000};
  // Subtracts in place and has to borrow: 100000 - 900000 is negative, so one second is turned
  // into 1000000 us. That leaves 2 - 1 - 1 = 0 seconds and 200000 us.
  DavarData::tv_sub(received, TimeValue{1, 900000});
  EXPECT_EQ(received.sec, 0);
  EXPECT_EQ(received.usec, 200000);
}

TEST_F(PingTest, WithoutAHostTheBlockIsCalledAtOnceOnTheCallersThread) {
  std::thread::id calledOn;
  Result result;
  tester().ping(std::nullopt, [&](const std::string& a, const std::string& b, const std::string& c,
                                  const std::string& d) {
    calledOn = std::this_thread::get_id();
    result = {a, b, c, d};
  });
  EXPECT_EQ(calledOn, std::this_thread::get_id());
  EXPECT_EQ(result, (Result{"0", "", "100.0", "0"}));
}

TEST_F(PingTest, ARequestWhileATestRunsIsIgnored) {
  // The first reply blocks, so the first test cannot finish before release() and the second
  // request surely meets a running one.
  script_->replies = {
      {Reply::waitForRelease}, answer(1), answer(1), answer(1), answer(1), answer(1)};
  std::atomic<int> firstCalls{0};
  std::atomic<int> secondCalls{0};
  std::promise<void> finished;
  tester().ping(std::string("a.example"), [&](auto&&...) {
    ++firstCalls;
    finished.set_value();
  });
  EXPECT_TRUE(tester().isTesting());
  tester().ping(std::string("b.example"), [&](auto&&...) { ++secondCalls; });
  EXPECT_EQ(logged("ping..............now"), 1u);
  script_->release();
  ASSERT_EQ(finished.get_future().wait_for(DavarTesting::kRealTimeWaitLimit),
            std::future_status::ready);
  // Joins the tester's thread before the counts are read, so a late call of either block would
  // still be counted.
  tester().shutdown();
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(secondCalls, 0);
  EXPECT_EQ(script_->openedHosts, std::vector<std::string>{"a.example"});
}

TEST_F(PingTest, TheFinishBlockMayStartTheNextTest) {
  // Enough replies for both tests. The nested request comes from inside the finish block, so it is
  // accepted only if the tester already counts the first test as over when it calls the block.
  script_->replies.assign(12, answer(2));
  std::promise<Result> second;
  tester().ping(std::string("a.example"), [&](auto&&...) {
    tester().ping(std::string("b.example"), [&](const std::string& a, const std::string& b,
                                                const std::string& c, const std::string& d) {
      second.set_value({a, b, c, d});
    });
  });
  auto future = second.get_future();
  ASSERT_EQ(future.wait_for(DavarTesting::kRealTimeWaitLimit), std::future_status::ready);
  EXPECT_EQ(future.get(), (Result{"1", "b.example", "0.0", "2"}));
}

TEST_F(PingTest, ShutdownEndsARunningTestAndJoinsItsThreadWithoutCallingTheBlock) {
  script_->replies = {{Reply::waitForRelease}};
  std::atomic<int> calls{0};
  tester().ping(std::string("a.example"), [&](auto&&...) { ++calls; });
  // The interrupt wakes the blocked receive(). Without it the join would wait for a release that
  // this test never gives.
  tester().shutdown();  // returns only once the test's thread has ended
  EXPECT_FALSE(tester().isTesting());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(script_->interrupted);
}

TEST_F(PingTest, NetworkDelayReportsTheResultFromTheTestsThread) {
  start();
  script_->replies = {
      {Reply::waitForRelease, 10}, answer(20), answer(30), answer(40), answer(50), answer(60)};
  // Drops what the start itself sent, so the messages counted below come from the two calls that
  // follow.
  clearSent();
  SdkBiClient::networkdelay(std::string("game.example"));
  SdkBiClient::networkdelay(std::string("other.example"));  // while the first runs: ignored
  script_->release();
  ASSERT_TRUE(waitForSent("network.delay"));
  // Once the thread has ended no further message can follow, which makes the count of exactly one
  // conclusive.
  tester().shutdown();
  const auto messages = sentOfType("network.delay");
  ASSERT_EQ(messages.size(), 1u);
  const auto& msg = messages[0];
  // The mean of 10 to 60 is 35. The time the first reply was held back does not count, because its
  // delay is scripted.
  EXPECT_EQ(msg["delay"], "35");
  EXPECT_EQ(msg["isPingPassed"], true);
  EXPECT_EQ(msg["lostPackage"], "0.0");
  EXPECT_EQ(msg["serverHost"], "game.example");
  EXPECT_FALSE(msg.contains("ext"));
  EXPECT_EQ(logged("davar NetWork Delay..."), 1u);
}

TEST_F(PingTest, AFailedTestReportsPingNotPassed) {
  start();
  script_->open = PingTransport::OpenResult::unresolved;
  clearSent();
  SdkBiClient::networkdelay(std::string("nowhere.invalid"));
  ASSERT_TRUE(waitForSent("network.delay"));
  const auto msg = sentOfType("network.delay").at(0);
  EXPECT_EQ(msg["isPingPassed"], false);
  EXPECT_EQ(msg["lostPackage"], "100.0");
  EXPECT_EQ(msg["delay"], "0");
}

// Whether this process may open ICMP datagram sockets: its group must lie in the system's
// net.ipv4.ping_group_range.
bool pingSocketsAllowed(std::string& why) {
  std::ifstream range("/proc/sys/net/ipv4/ping_group_range");
  // Starts as an empty range, low above high. Linux writes "1 0" in this file to allow no group at
  // all, and the comparison below then refuses every group.
  long low = 1;
  long high = 0;
  if (!(range >> low >> high)) {
    why = "cannot read /proc/sys/net/ipv4/ping_group_range";
    return false;
  }
  const long gid = static_cast<long>(getgid());
  if (gid < low || gid > high) {
    std::ostringstream text;
    text << "ICMP datagram sockets are not allowed here: group " << gid
         << " is outside net.ipv4.ping_group_range (" << low << " " << high << ")";
    why = text.str();
    return false;
  }
  return true;
}

TEST(LoopbackPingTest, TheLoopbackAddressAnswersEveryRequest) {
  std::string why;
  if (!pingSocketsAllowed(why)) GTEST_SKIP() << why;
  auto& tester = QjPingTest::getShareStance();
  // This test does not use the fixture, so it sets up the shared tester itself.
  tester.setTransportFactory(nullptr);  // the real ICMP datagram socket
  tester.setRequestInterval(std::chrono::milliseconds(20));
  // The loopback address always answers: the wait for a reply only matters where it does not, so
  // it is long enough for any load.
  tester.setReceiveTimeout(std::chrono::seconds(10));
  std::promise<Result> done;
  // Taken before the request, so the measured span encloses all six round trips and is an upper
  // bound for their mean.
  const auto began = std::chrono::steady_clock::now();
  tester.ping(std::string("127.0.0.1"), [&](const std::string& a, const std::string& b,
                                            const std::string& c, const std::string& d) {
    done.set_value({a, b, c, d});
  });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(DavarTesting::kRealTimeWaitLimit), std::future_status::ready);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  tester.shutdown();
  const auto result = future.get();
  EXPECT_EQ(result[0], "1");
  EXPECT_EQ(result[1], "127.0.0.1");
  EXPECT_EQ(result[2], "0.0");
  // The mean round trip in milliseconds: no longer than the whole test took, however loaded.
  EXPECT_GE(std::stoi(result[3]), 0);
  // A loopback round trip is often shorter than a millisecond and is then truncated to 0, which is
  // why zero is accepted too.
  EXPECT_LE(std::stoi(result[3]), took.count());
}

}  // namespace
}  // namespace DavarTesting
