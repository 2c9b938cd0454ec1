#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DavarData/DavarDataExport.h"
#include "DavarDataInternal/ClockSleeper.h"
#include "DavarDataInternal/PingTransport.h"
#include "platform/foundation/Clock.h"

namespace DavarData {

// Measures reachability, packet loss and mean round-trip time of a host with six ICMP echo
// requests. One tester per process; each test runs on a thread of its own and ends by calling its
// finish block on that thread; a request while a test runs is ignored (its block is never called).
// shutdown() ends a running test early (its block is then not called) and joins every test thread.
class QjPingTest {
 public:
  // (isPassed, host, lost, delay): "1" when the endpoint opened and the host resolved, else "0";
  // the host as given; the loss in percent ("%.1f"); the mean round trip in whole milliseconds.
  using FinishBlock = std::function<void(const std::string& isPassed, const std::string& host,
                                         const std::string& lost, const std::string& delay)>;
  using TransportFactory = std::function<std::unique_ptr<PingTransport>()>;

  static constexpr int kRequestCount = 6;
  static constexpr std::size_t kPacketSize = 64;
  static constexpr std::size_t kMaxDatagram = 4096;

  struct Results {
    std::string isPassed = "0";
    std::string serverHost;
    std::string lostPackage = "100.0";
    std::string delay = "0";
  };

  static QjPingTest& getShareStance();

  // Starts a test of `host` (a name or a dotted IPv4 address). Without a host the block is called
  // at once, on this thread, with ("0", "", "100.0", "0").
  void ping(const std::optional<std::string>& host, FinishBlock finishBlock);

  bool isTesting() const;
  Results results() const;  // of the last test (its initial values while none has run)

  // Test seams: the endpoint of every later test (empty: the ICMP datagram socket), the pause
  // between two requests (1 s, waited on the injectable clock) and the wait for a reply (5 s).
  void setTransportFactory(TransportFactory factory);
  void setRequestInterval(VeskPlatform::Duration interval);
  void setReceiveTimeout(std::chrono::milliseconds timeout);

  // Stops a running test and joins every test thread; the tester can be used again afterwards.
  // Not from a finish block.
  void shutdown();

  // The echo request with sequence `seq`: type 8, code 0, checksum, identifier, sequence and send
  // time in native byte order, zero filler.
  static std::array<std::uint8_t, kPacketSize> pack(std::uint16_t seq, std::uint16_t identifier,
                                                    TimeValue sendTime);

 private:
  QjPingTest() = default;

  struct Run;
  void pingTestFunc(const std::shared_ptr<Run>& run, const std::string& host);
  void reapFinishedLocked();

  mutable std::mutex mutex_;
  bool isTesting_ = false;
  Results results_;
  FinishBlock putBlock_;
  std::shared_ptr<Run> current_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;
  TransportFactory transportFactory_;
  VeskPlatform::Duration requestInterval_ = std::chrono::seconds(1);
  std::chrono::milliseconds receiveTimeout_ = std::chrono::seconds(5);
};

}  // namespace DavarData
