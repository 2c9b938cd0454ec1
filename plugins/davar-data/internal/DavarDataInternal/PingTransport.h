#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DavarData/DavarDataExport.h"

namespace DavarData {

// A time of day as the echo requests carry it: whole seconds and microseconds since the epoch.
struct TimeValue {
  std::int64_t sec = 0;
  std::int32_t usec = 0;
};

// How the ping test reaches the network: one ICMP endpoint per test, towards one IPv4 host. The
// default is an ICMP datagram socket; tests give a fake. Used by the test's own thread only,
// except interrupt(), which any thread may call.
class PingTransport {
 public:
  enum class OpenResult {
    opened,
    noSocket,    // the machine gives no ICMP endpoint (protocol unknown or not permitted)
    unresolved,  // the host is neither a dotted IPv4 address nor a name that resolves to one
  };
  struct Datagram {
    std::vector<std::uint8_t> icmp;  // the ICMP message, without any IP header
    TimeValue received;              // when it arrived
  };

  virtual ~PingTransport() = default;

  virtual OpenResult open(const std::string& host) = 0;
  // The identifier that echo replies to this endpoint carry (on an ICMP datagram socket the system
  // puts its own into every request). Valid after the first send.
  virtual std::uint16_t identifier() const = 0;
  // Sends one echo request; false (and a line on standard error) when it could not be sent.
  virtual bool send(const std::uint8_t* packet, std::size_t size) = 0;
  // Waits at most `timeout` for one datagram; none on a receive error, a time-out or interrupt().
  virtual std::optional<Datagram> receive(std::chrono::milliseconds timeout) = 0;
  // Ends a waiting receive and every later one at once (shutdown).
  virtual void interrupt() = 0;
};

// The system's ICMP datagram socket (no raw-socket privilege needed where the system's ping group
// range admits the process's group): 5-second send and receive time-outs, a 51200-byte receive
// buffer.
std::unique_ptr<PingTransport> makeIcmpDatagramTransport();

// The current time of day from the injectable clock.
TimeValue currentTimeValue();

// Internet checksum (RFC 1071) of `length` bytes read as native 16-bit words, a trailing odd byte
// added, carries folded twice, complemented.
std::uint16_t cal_chksum(const void* data, std::size_t length);
// a -= b, borrowing one second when the microseconds go negative.
void tv_sub(TimeValue& a, const TimeValue& b);

}  // namespace DavarData
