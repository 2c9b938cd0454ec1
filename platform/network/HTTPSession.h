#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/network/HTTPHeaders.h"
#include "VeskPlatform/network/HTTPRequest.h"
#include "VeskPlatform/network/HTTPResponse.h"

namespace VeskPlatform {

struct VESKPLATFORM_EXPORT HTTPSessionConfiguration {
  // Time-out of the whole exchange of every request that sets none of its own; a value of zero or
  // less means 60 s.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // Sent with every request under the request's own headers.
  HTTPHeaders defaultHeaders;
};

// An HTTP client session. One worker thread per session runs every transfer; connections are kept
// and reused between requests to the same server, and several requests may be in flight at once.
// Requests start as soon as they are made. There is no response cache of any kind, TLS peers and
// host names are always verified, and only http and https are spoken (redirects included). A
// redirect is followed to https, and to plain http only from this device's loopback host to a
// loopback host (ServerAddress::isRedirectAccepted); any other fails the request with
// HTTPError::Kind::transport, the redirect's target never asked. A request to this device's
// loopback host (ServerAddress::connectsToLoopback) goes straight to it, never through a proxy;
// any other goes through the proxy the environment names (http_proxy, https_proxy, all_proxy, and
// no_proxy for the hosts that skip it), as libcurl reads them. The choice is made from the address
// requested and holds for its redirects.
//
// Every request completes exactly once, on the main queue (MainQueue::shared()), never
// synchronously inside request(). Destroying the session stops its worker: requests still in flight
// complete with HTTPError::Kind::cancelled (posted to the main queue like any other completion).
class VESKPLATFORM_EXPORT HTTPSession {
 public:
  using Completion = std::function<void(const HTTPResponse&)>;

  explicit HTTPSession(HTTPSessionConfiguration configuration = {});
  ~HTTPSession();
  HTTPSession(const HTTPSession&) = delete;
  HTTPSession& operator=(const HTTPSession&) = delete;

  const HTTPSessionConfiguration& configuration() const { return configuration_; }

  // Any thread. An invalid address or header fails without sending anything.
  void request(HTTPRequest request, Completion completion);

  struct Prepared;  // a request ready for the worker (address, header lines, body, limits)

 private:
  void workerLoop();

  const HTTPSessionConfiguration configuration_;
  std::mutex mutex_;
  std::deque<std::unique_ptr<Prepared>> incoming_;
  bool stopping_ = false;
  void* multi_ = nullptr;  // the worker's CURLM handle; made with the first request, under mutex_,
                           // before the worker starts; null until then
  std::thread worker_;
};

}  // namespace VeskPlatform
