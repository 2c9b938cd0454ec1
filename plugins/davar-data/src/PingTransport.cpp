/*
 * Sends ICMP echo packets over IPv4 and waits for what comes back, and supplies the time and
 * checksum arithmetic that the ping test needs. The transport is opened with a host first, then
 * used in turns of send and receive by one thread. A second descriptor, polled next to the socket,
 * lets another thread end a wait. Times travel as seconds plus microseconds, so a send time can
 * ride in a packet and be subtracted from the arrival time.
 */
#include "DavarDataInternal/PingTransport.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/foundation/Clock.h"
#include "platform/logging/OSLog.h"
#include <arpa/inet.h>
#include <netinet/in.h>

namespace DavarData {

TimeValue currentTimeValue() {
  const auto sinceEpoch = VeskPlatform::Clock::current()->wallNow().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
  TimeValue value;
  value.sec = micros / 1000000;
  value.usec = static_cast<std::int32_t>(micros % 1000000);
  // Division truncates toward zero, so -1500000 microseconds first gives -1 s and -500000; the
  // correction makes it -2 s and 500000, the same instant.
  if (value.usec < 0) {  // before the epoch: keep the microseconds positive
    value.usec += 1000000;
    value.sec -= 1;
  }
  return value;
}

// Internet checksum over 16-bit words in memory order. The result is in that order too, so the
// caller copies it into the packet without swapping bytes.
std::uint16_t cal_chksum(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < length; i += 2) {
    std::uint16_t word = 0;
    std::memcpy(&word, bytes + i, sizeof word);
    sum += word;
  }
  if (i < length) {
    std::uint16_t last = 0;
    std::memcpy(&last, bytes + i, 1);  // the odd byte in the word's first byte, as memory has it
    sum += last;
  }
  // Two folds are needed because the first can carry again: 0x1ffff becomes 0x10000, then 0x10001,
  // whose low half 0x0001 is inverted to 0xfffe.
  sum = (sum >> 16) + (sum & 0xffffU);
  sum += sum >> 16;
  return static_cast<std::uint16_t>(~sum & 0xffffU);
}

// Subtracts in place. With both microsecond parts in 0..999999 one borrow is enough: 5 s 200000
// minus 3 s 900000 gives 2 s -700000, then 1 s 300000.
void tv_sub(TimeValue& a, const TimeValue& b) {
  a.usec -= b.usec;
  a.sec -= b.sec;
  if (a.usec < 0) {
    a.sec -= 1;
    a.usec += 1000000;
  }
}

namespace {

std::string errorText(int code) { return std::error_code(code, std::system_category()).message(); }

// Owns the socket and the wake descriptor and closes both, which is why copying is deleted.
class IcmpDatagramTransport final : public PingTransport {
 public:
  // A failed eventfd is not reported here; open() finds the negative descriptor and answers
  // noSocket.
  IcmpDatagramTransport() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~IcmpDatagramTransport() override {
    if (fd_ >= 0) close(fd_);
    if (wakeFd_ >= 0) close(wakeFd_);
  }
  IcmpDatagramTransport(const IcmpDatagramTransport&) = delete;
  IcmpDatagramTransport& operator=(const IcmpDatagramTransport&) = delete;

  OpenResult open(const std::string& host) override {
    // A datagram ICMP socket needs no raw-socket privilege, though the system may still refuse it
    // to this process.
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd_ < 0 || wakeFd_ < 0) return OpenResult::noSocket;
    timeval timeout{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    int size = 51200;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);

    std::memset(&dest_, 0, sizeof dest_);
    dest_.sin_family = AF_INET;
    // A dotted address is used as it is; only other names go to the resolver.
    if (inet_pton(AF_INET, host.c_str(), &dest_.sin_addr) != 1) {
      addrinfo hints{};
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_DGRAM;
      addrinfo* found = nullptr;
      if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return OpenResult::unresolved;
      }
      // The AF_INET hint makes this cast valid. The first address is taken, and it must be copied
      // before the list is freed.
      dest_.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
      freeaddrinfo(found);
    }
    return OpenResult::opened;
  }

  // Linux picks this number when the unbound socket first sends, so ask after send(). Without a
  // usable socket the answer is 0.
  std::uint16_t identifier() const override {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    // The system puts the socket's port into every request as the identifier, in network byte
    // order; the tester reads the reply's field as memory holds it, so give the same bytes.
    std::uint16_t asSent = 0;
    std::memcpy(&asSent, &local.sin_port, sizeof asSent);
    return asSent;
  }

  bool send(const std::uint8_t* packet, std::size_t size) override {
    const ssize_t sent =
        sendto(fd_, packet, size, 0, reinterpret_cast<const sockaddr*>(&dest_), sizeof dest_);
    if (sent < 0) {
      VeskPlatform::OSLog::print("sendto error: " + errorText(errno));
      return false;
    }
    return true;
  }

  std::optional<Datagram> receive(std::chrono::milliseconds timeout) override {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(timeout.count()));
    // The wake descriptor wins over a waiting reply, so an interrupted transport yields nothing
    // more. Timeout, poll failure and interruption all look the same to the caller.
    if (ready <= 0 || (fds[1].revents & POLLIN) != 0 || (fds[0].revents & POLLIN) == 0) {
      return std::nullopt;
    }
    Datagram datagram;
    // The data starts at the ICMP header, as this socket type delivers no IP header. A datagram
    // beyond 4096 bytes would be cut to that size.
    datagram.icmp.resize(4096);
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = recvfrom(fd_, datagram.icmp.data(), datagram.icmp.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 0) return std::nullopt;
    // Stamped straight after the read so that later work does not count as round-trip time.
    datagram.received = currentTimeValue();
    datagram.icmp.resize(static_cast<std::size_t>(got));
    return datagram;
  }

  void interrupt() override {
    if (wakeFd_ < 0) return;
    // An eventfd accepts writes of exactly eight bytes, hence the 64-bit type.
    const std::uint64_t one = 1;
    // Level-triggered: the counter stays readable, so every later receive returns at once too.
    [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
  }

 private:
  int fd_ = -1;
  int wakeFd_ = -1;
  sockaddr_in dest_{};
};

}  // namespace

std::unique_ptr<PingTransport> makeIcmpDatagramTransport() {
  return std::make_unique<IcmpDatagramTransport>();
}

}  // namespace DavarData
