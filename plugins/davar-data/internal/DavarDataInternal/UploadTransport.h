#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DavarData/DavarDataExport.h"

namespace DavarData {

// One synchronous HTTP exchange of the reporting client (batch upload, immediate upload, client
// configuration), made on the calling thread. The sender's thread is the caller, so the game's
// threads and the main queue never wait for the network.
struct UploadRequest {
  std::string method = "POST";  // "POST" or "GET"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int timeoutSeconds = 30;
  // Set by shutdown: an exchange in flight is abandoned (it then counts as no reply).
  const std::atomic<bool>* cancel = nullptr;
};

struct UploadResult {
  std::optional<int> status;  // none when no reply came (no connection, time-out, bad address)
  std::string body;
  std::string error;          // why no reply came; never holds the address or the body
  bool replied() const { return status.has_value(); }
  bool succeeded() const { return status && *status >= 200 && *status <= 299; }
  // Whether the same request may go through later: no reply, a server error (5xx), a request
  // time-out (408) or too many requests (429). Any other reply is the server's final word.
  bool retryable() const { return !status || *status >= 500 || *status == 408 || *status == 429; }
};

using UploadTransport = std::function<UploadResult(const UploadRequest&)>;

// The real exchange over libcurl: TLS peers and host names verified, no cache, redirects not
// followed, the time-out covering the whole exchange.
UploadResult curlExchange(const UploadRequest& request);

}  // namespace DavarData
