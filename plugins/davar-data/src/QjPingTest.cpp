/*
 * Measures loss and mean round-trip time to a host by sending a fixed number of echo requests from
 * a thread of its own. ping() admits one test at a time, stores the finish block and starts the
 * thread; the thread exchanges packets, publishes the results and then calls the block. One mutex
 * guards the settings, results and thread lists, and it is released around network waits, the
 * finish block and the joins in shutdown(). Finished threads leave their id behind so that a later
 * ping() can join them.
 */
#include "DavarDataInternal/QjPingTest.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "DavarDataInternal/DavarLog.h"

namespace DavarData {

namespace {

// The format must take exactly one double; text beyond 63 characters is cut.
std::string formatText(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// One test: its endpoint and its pause, reachable by shutdown() from another thread.
struct QjPingTest::Run {
  // Atomic because the test loop reads it without the mutex that shutdown() holds when setting it.
  std::atomic<bool> stopped{false};
  std::shared_ptr<PingTransport> transport;  // set by the test thread under the tester's mutex
  // Pauses between requests go through this object so that shutdown() can cut one short.
  ClockSleeper sleeper;
};

QjPingTest& QjPingTest::getShareStance() {
  static QjPingTest* tester =
      new QjPingTest();  // lives for the process; shutdown() joins its threads
  return *tester;
}

// Layout: type and code in bytes 0 and 1, checksum at 2, identifier at 4, sequence at 6, seconds
// at 8, microseconds at 16. An echo reply returns the payload, so the send time comes back with it
// and no table of pending requests is kept.
std::array<std::uint8_t, QjPingTest::kPacketSize> QjPingTest::pack(std::uint16_t seq,
                                                                   std::uint16_t identifier,
                                                                   TimeValue sendTime) {
  std::array<std::uint8_t, kPacketSize> packet{};
  packet[0] = 8;  // echo request
  packet[1] = 0;
  std::memcpy(&packet[4], &identifier, sizeof identifier);
  std::memcpy(&packet[6], &seq, sizeof seq);
  std::memcpy(&packet[8], &sendTime.sec, sizeof sendTime.sec);
  std::memcpy(&packet[16], &sendTime.usec, sizeof sendTime.usec);
  // Computed last, while its own two bytes are still zero; any later change to the packet would
  // invalidate it.
  const std::uint16_t checksum = cal_chksum(packet.data(), packet.size());
  std::memcpy(&packet[2], &checksum, sizeof checksum);
  return packet;
}

void QjPingTest::ping(const std::optional<std::string>& host, FinishBlock finishBlock) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A request during a running test is dropped and its finish block is not called.
  if (isTesting_) {
    lock.unlock();
    DAVAR_LOG("ping..............now");
    return;
  }
  reapFinishedLocked();
  results_ = Results{};
  if (!host) {
    // Unlocked first because the block may call back into the tester, and the mutex is not
    // recursive.
    lock.unlock();
    if (finishBlock) finishBlock("0", "", "100.0", "0");
    return;
  }
  putBlock_ = std::move(finishBlock);
  results_.serverHost = *host;
  isTesting_ = true;
  auto run = std::make_shared<Run>();
  current_ = run;
  // The host is copied into the thread since the caller's string may be gone. The new thread waits
  // at its first lock until ping() returns.
  threads_.emplace_back([this, run, target = *host] { pingTestFunc(run, target); });
}

// Needs the mutex held. Joining under it cannot deadlock, because a listed thread has already done
// its last locked step.
void QjPingTest::reapFinishedLocked() {
  const auto self = std::this_thread::get_id();
  for (auto it = threads_.begin(); it != threads_.end();) {
    const auto id = it->get_id();
    const auto done = std::find(finished_.begin(), finished_.end(), id);
    if (id != self && done != finished_.end()) {
      it->join();  // it has said it is finished: at most the last instructions of its body remain
      // Thread ids can be reused, so a stale entry could make a later running thread look
      // finished.
      finished_.erase(done);
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

void QjPingTest::pingTestFunc(const std::shared_ptr<Run>& run, const std::string& host) {
  TransportFactory factory;
  VeskPlatform::Duration interval;
  std::chrono::milliseconds receiveTimeout;
  {
    // Settings are copied once, so the setters affect the next test and not the one under way.
    std::lock_guard<std::mutex> lock(mutex_);
    factory = transportFactory_;
    interval = requestInterval_;
    receiveTimeout = receiveTimeout_;
  }
  std::shared_ptr<PingTransport> transport =
      factory ? std::shared_ptr<PingTransport>(factory()) : makeIcmpDatagramTransport();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    run->transport = transport;
    // shutdown() may have run before the transport was published and found nothing to interrupt;
    // this makes up for it, so that receive() does not sit out its timeout.
    if (run->stopped && transport) transport->interrupt();
  }

  Results results;
  results.serverHost = host;
  int nsend = 0;
  int nreceived = 0;
  std::array<double, kRequestCount> tempRtt{};

  if (transport && transport->open(host) == PingTransport::OpenResult::opened) {
    results.isPassed = "1";
    // Fills the field only. Replies are matched against transport->identifier(), because the
    // system puts its own number into the packet.
    const auto pid = static_cast<std::uint16_t>(static_cast<std::uint32_t>(getpid()) & 0xffffU);
    while (nsend < kRequestCount && !run->stopped) {
      ++nsend;
      const auto packet = pack(static_cast<std::uint16_t>(nsend), pid, currentTimeValue());
      transport->send(packet.data(), packet.size());
      if (nreceived < nsend) {
        // At most one datagram is taken per request, so nreceived cannot pass nsend or overrun
        // tempRtt. A late reply to an earlier request still counts, timed by the send time it
        // carries.
        auto datagram = transport->receive(receiveTimeout);
        if (!datagram) {
          if (!run->stopped) DAVAR_LOG("recvfrom error");
        } else if (datagram->icmp.size() < 8) {
          DAVAR_LOG("ICMP packet's length is less than 8");
        } else {
          // Only echo replies to this endpoint count as received.
          const auto& icmp = datagram->icmp;
          std::uint16_t identifier = 0;
          std::memcpy(&identifier, &icmp[4], sizeof identifier);
          // The 20 bytes cover both time fields, which end at byte 20.
          if (icmp[0] == 0 && identifier == transport->identifier() && icmp.size() >= 20) {
            TimeValue sent;
            std::memcpy(&sent.sec, &icmp[8], sizeof sent.sec);
            std::memcpy(&sent.usec, &icmp[16], sizeof sent.usec);
            TimeValue rtt = datagram->received;
            tv_sub(rtt, sent);
            // Whole milliseconds, the rest cut off: sent at 9 s 990000 and received at 10 s 5900
            // leaves 15900 microseconds, stored as 15.
            tempRtt[static_cast<std::size_t>(nreceived)] =
                static_cast<double>(rtt.sec * 1000 + rtt.usec / 1000);
            ++nreceived;
          }
        }
      }
      if (!run->sleeper.sleepFor(interval)) break;
    }
    // Also taken when the test was stopped before its first request, which keeps the divisions
    // below away from zero.
    if (nreceived == 0) {
      results.lostPackage = "100.0";
      results.delay = "5000";
    } else {
      // Four sent and three received gives "25.0". Round trips of 20, 21 and 23 ms average 21.33,
      // reported as "21".
      const double lost = static_cast<double>(nsend - nreceived) / nsend * 100.0;
      results.lostPackage = formatText("%.1f", lost);
      double sum = 0;
      for (int i = 0; i < nreceived; ++i) sum += tempRtt[static_cast<std::size_t>(i)];
      const double mean = sum / nreceived;
      results.delay = std::to_string(static_cast<int>(mean));
      DAVAR_LOG("lost = " + results.lostPackage);
      DAVAR_LOG("send package count = " + std::to_string(nsend) +
                ", receive count = " + std::to_string(nreceived));
      DAVAR_LOG("send package perTime " + formatText("%0.1f", mean));
    }
  }

  FinishBlock block;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // State is cleared before the block runs, so the block can already read these results or start
    // another test.
    results_ = results;
    isTesting_ = false;
    if (current_ == run) current_.reset();
    block = std::move(putBlock_);
    putBlock_ = nullptr;
  }
  // A test ended by shutdown() reports nothing: the process is ending.
  if (block && !run->stopped) {
    block(results.isPassed, results.serverHost, results.lostPackage, results.delay);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded after the block returns, so a join in reapFinishedLocked() does not wait for caller
  // code.
  finished_.push_back(std::this_thread::get_id());
}

bool QjPingTest::isTesting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isTesting_;
}

QjPingTest::Results QjPingTest::results() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return results_;
}

void QjPingTest::setTransportFactory(TransportFactory factory) {
  std::lock_guard<std::mutex> lock(mutex_);
  transportFactory_ = std::move(factory);
}

void QjPingTest::setRequestInterval(VeskPlatform::Duration interval) {
  std::lock_guard<std::mutex> lock(mutex_);
  requestInterval_ = interval;
}

void QjPingTest::setReceiveTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lock(mutex_);
  receiveTimeout_ = timeout;
}

void QjPingTest::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_) {
      // The thread can be between steps, in its pause or in a receive; these three calls cover the
      // three cases.
      current_->stopped = true;
      current_->sleeper.stop();
      if (current_->transport) current_->transport->interrupt();
    }
    // Taken out under the lock but joined after it, because the test thread needs the mutex to
    // finish.
    threads.swap(threads_);
    finished_.clear();
  }
  const auto self = std::this_thread::get_id();
  for (auto& thread : threads) {
    if (thread.get_id() == self) {
      thread.detach();  // called from a finish block: that thread is ending anyway
    } else if (thread.joinable()) {
      thread.join();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Joined threads added their ids after the first clear, and their thread objects are no longer
  // in threads_ to be reaped.
  finished_.clear();
}

}  // namespace DavarData
