#pragma once

// A proxy that the environment names, for the tests of which transfers go through one: a plain
// TCP listener that writes down what each connection asked for, and the environment that names it.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace VeskTesting {

// Listens on a loopback address ("127.0.0.1" or "::1") at a free port and writes down the first
// line of every connection made to it: what a proxy hears ("GET http://host/path HTTP/1.1",
// "CONNECT host:443 HTTP/1.1"), or what a server hears ("GET /path HTTP/1.1"). Each connection is
// answered with `reply` and closed, so the transfer ends there. One connection at a time, on a
// thread of its own; a connection gets a generous bound to send its request head.
class RecordingListener {
 public:
  static constexpr const char* kProxyReply =
      "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  static constexpr const char* kServerReply =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\n{}";

  explicit RecordingListener(const std::string& address = "127.0.0.1",
                             std::string reply = kProxyReply)
      : reply_(std::move(reply)), ipv6_(address.find(':') != std::string::npos) {
    fd_ = ::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || !bindTo(address) || ::listen(fd_, 16) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
      closeAll();
      return;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~RecordingListener() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    closeAll();
  }
  RecordingListener(const RecordingListener&) = delete;
  RecordingListener& operator=(const RecordingListener&) = delete;

  // False where the address cannot be bound (a machine without IPv6).
  bool listening() const { return thread_.joinable(); }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or "http://[::1]:<port>"), as a proxy variable names it.
  std::string url() const {
    return std::string(ipv6_ ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(port_);
  }
  // The first line of each connection so far, in order ("" for one that sent none).
  std::vector<std::string> requestLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  bool bindTo(const std::string& address) {
    const int reuse = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    storage.ss_family = ipv6_ ? AF_INET6 : AF_INET;
    socklen_t len = ipv6_ ? sizeof *v6 : sizeof *v4;
    void* host = ipv6_ ? static_cast<void*>(&v6->sin6_addr) : static_cast<void*>(&v4->sin_addr);
    auto* generic = reinterpret_cast<sockaddr*>(&storage);
    if (::inet_pton(storage.ss_family, address.c_str(), host) != 1 ||
        ::bind(fd_, generic, len) != 0 || ::getsockname(fd_, generic, &len) != 0)
      return false;
    port_ = ntohs(ipv6_ ? v6->sin6_port : v4->sin_port);
    return true;
  }

  void run() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      const std::string head = readHead(connection);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(head.substr(0, head.find("\r\n")));
      }
      (void)!::write(connection, reply_.data(), reply_.size());
      ::shutdown(connection, SHUT_WR);
      ::close(connection);
    }
  }

  // What arrives up to the end of the request head, the peer's end, or the bound.
  std::string readHead(int connection) const {
    std::string head;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (head.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd fds[2] = {{connection, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, 50) <= 0) continue;
      if (fds[1].revents) break;
      char buffer[4096];
      const ssize_t n = ::read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    return head;
  }

  void closeAll() {
    for (int* fd : {&fd_, &stop_[0], &stop_[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  const std::string reply_;
  const bool ipv6_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// While it lives, the proxy variables a developer's shell sets name `proxyUrl` for plain http and
// for every scheme (http_proxy, HTTP_PROXY, ALL_PROXY, all_proxy), and no_proxy is `noProxy` (unset
// when empty); https_proxy, HTTPS_PROXY and NO_PROXY are unset, so that the machine's own settings
// decide nothing. Restores every one of them as it was. libcurl reads them as each transfer
// starts: make it before the transfers and end it after they are over (setenv is not safe while
// another thread reads the environment).
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxyUrl, const std::string& noProxy = "") {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      ::unsetenv(name);
    }
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"})
      ::setenv(name, proxyUrl.c_str(), 1);
    if (!noProxy.empty()) ::setenv("no_proxy", noProxy.c_str(), 1);
  }
  ~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace VeskTesting
