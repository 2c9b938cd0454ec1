#include "platform/network/HTTPSession.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ServerAddress.h"
#include "platform/network/HTTPSessionTesting.h"
#include "platform/network/JSONReply.h"
#include "platform/network/TransferAddress.h"
#include "platform/network/URLEncoding.h"

namespace VeskPlatform {

namespace {

constexpr long kMaxRedirects = 16;
// Longest time-out handed to curl (about 24 days, what a signed 32-bit long holds in ms).
constexpr long kMaxTimeoutMs = 0x7fffffffL;

void globalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HTTPError makeError(HTTPError::Kind kind, std::string description) {
  return HTTPError{kind, std::move(description)};
}

void post(HTTPSession::Completion completion, HTTPResponse response) {
  if (!completion) return;
  MainQueue::shared().async([completion = std::move(completion), response = std::move(response)] {
    completion(response);
  });
}

bool hasLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool isHTTPScheme(const char* scheme) {
  std::string s = scheme ? scheme : "";
  return s == "http" || s == "https";
}

// Checks the address and appends the query text; the finished address, or nothing when it is not an
// absolute http(s) address with a host.
std::optional<std::string> buildAddress(const std::string& url, const std::string& query) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  char* scheme = nullptr;
  char* host = nullptr;
  if (!url.empty() && url.find('\0') == std::string::npos &&
      curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && isHTTPScheme(scheme) &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) {
    bool ok = true;
    if (!query.empty()) {
      char* existing = nullptr;
      std::string joined = query;
      if (curl_url_get(u, CURLUPART_QUERY, &existing, 0) == CURLUE_OK && existing && *existing) {
        joined = std::string(existing) + "&" + query;
      }
      curl_free(existing);
      ok = curl_url_set(u, CURLUPART_QUERY, joined.c_str(), 0) == CURLUE_OK;
    }
    char* full = nullptr;
    if (ok && curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) out = full;
    curl_free(full);
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return out;
}

// What a test's HTTPSessionTesting::Recording holds: address and time-out of each transfer
// a session was asked for; nothing is written down while none lives.
struct TransferLog {
  std::atomic<bool> on{false};
  std::mutex mutex;
  std::vector<std::pair<std::string, long>> transfers;
};
TransferLog& transferLog() {
  // Never destroyed: a session's worker may still start a transfer while the process exits.
  static TransferLog* const log = new TransferLog();
  return *log;
}

void noteTransfer(const std::string& url, long timeoutMs) {
  auto& log = transferLog();
  if (!log.on.load()) return;
  std::lock_guard<std::mutex> lock(log.mutex);
  log.transfers.emplace_back(url, timeoutMs);
}

}  // namespace

HTTPSessionTesting::Recording::Recording() {
  auto& log = transferLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.transfers.clear();
  log.on.store(true);
}

HTTPSessionTesting::Recording::~Recording() {
  auto& log = transferLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.on.store(false);
  log.transfers.clear();
}

std::vector<std::int64_t> HTTPSessionTesting::Recording::timeoutsMs(
    const std::string& addressPart) const {
  auto& log = transferLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  std::vector<std::int64_t> found;
  for (const auto& [url, timeoutMs] : log.transfers) {
    if (url.find(addressPart) != std::string::npos) found.push_back(timeoutMs);
  }
  return found;
}

struct HTTPSession::Prepared {
  std::string url;
  HTTPMethod method = HTTPMethod::get;
  std::optional<std::string> body;
  std::vector<std::string> headerLines;
  long timeoutMs = 60000;
  std::optional<StatusRange> acceptableStatus;
  std::size_t maxBodyBytes = kDefaultMaxBodyBytes;
  bool parseJSON = false;
  Completion completion;
};

namespace {

// Easy handles of finished transfers, kept by the worker for the next ones: making a handle costs
// more than resetting one. A handle is reset to curl's defaults as it is put back, so no option of
// one request (address, method, body, header list, bounds, callbacks) reaches the next; the
// connections themselves are the multi handle's and are kept either way. Worker thread only.
class EasyHandlePool {
 public:
  static constexpr std::size_t kKept = 8;  // more than the transfers a game keeps in flight

  EasyHandlePool() = default;
  EasyHandlePool(const EasyHandlePool&) = delete;
  EasyHandlePool& operator=(const EasyHandlePool&) = delete;
  ~EasyHandlePool() {
    for (CURL* easy : idle_) curl_easy_cleanup(easy);
  }

  CURL* take() {
    if (idle_.empty()) return curl_easy_init();
    CURL* easy = idle_.back();
    idle_.pop_back();
    return easy;
  }
  // `easy` must no longer be in the multi handle.
  void give(CURL* easy) {
    if (idle_.size() >= kKept) {
      curl_easy_cleanup(easy);
      return;
    }
    curl_easy_reset(easy);
    idle_.push_back(easy);
  }

 private:
  std::vector<CURL*> idle_;
};

// One transfer on the worker thread: the easy handle and everything curl points into.
struct Transfer {
  std::unique_ptr<HTTPSession::Prepared> request;
  EasyHandlePool* pool = nullptr;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  HTTPResponse response;
  bool bodyTooLarge = false;
  bool redirectRefused = false;  // a reply redirected where the request may not follow
  // When the request's time is up: the transfer's start plus its time-out. Reading the reply
  // counts too.
  std::chrono::steady_clock::time_point deadline;

  ~Transfer() {
    if (easy) pool->give(easy);
    if (headerList) curl_slist_free_all(headerList);
  }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->response.body.size() + size * count > t->request->maxBodyBytes) {
    t->bodyTooLarge = true;
    return 0;  // curl stops the transfer with a write error
  }
  t->response.body.append(data, size * count);
  return size * count;
}

// Whether `name` is the "Location" field of a redirect, a reply with a 3xx status (curl follows
// its first non-empty one; every one is checked).
bool isRedirectTo(Transfer& t, const std::string& name) {
  if (name.size() != 8 || strncasecmp(name.c_str(), "Location", 8) != 0) return false;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  return status >= 300 && status < 400;
}

// A redirect is followed to https, and to plain http only from this device to this device: an
// https request (or one to another device) is never re-sent, body and all, in clear. The address
// just requested is the one the reply answers (curl moves it on only when it follows).
bool redirectMayBeFollowed(Transfer& t, const std::string& location) {
  char* current = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || !current) {
    return false;
  }
  return ServerAddress::isRedirectAccepted(current, location);
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new status line (after a redirect or an interim reply): only the last reply's fields
    // count.
    t->response.headers = HTTPHeaders();
  } else if (auto colon = line.find(':'); colon != std::string::npos && colon > 0) {
    std::string value = line.substr(colon + 1);
    auto first = value.find_first_not_of(" \t");
    auto last = value.find_last_not_of(" \t");
    value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
    const std::string name = line.substr(0, colon);
    if (!value.empty() && isRedirectTo(*t, name) && !redirectMayBeFollowed(*t, value)) {
      t->redirectRefused = true;
      return 0;  // curl stops the transfer (a write error) before it follows
    }
    t->response.headers.add(name, value);
  }
  return size * count;
}

std::unique_ptr<Transfer> startTransfer(std::unique_ptr<HTTPSession::Prepared> request,
                                        EasyHandlePool& pool) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->pool = &pool;
  auto& r = *t->request;
  t->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.timeoutMs);
  t->easy = pool.take();
  if (!t->easy) return t;
  CURL* e = t->easy;
  setTransferAddress(e, r.url);  // and no proxy for this device's loopback host
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects stay on http(s); which ones are followed at all is decided per hop as each
  // reply's "Location" arrives (onHeader): curl's protocol list cannot say "plain http only
  // between addresses of this device".
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  // The whole exchange (connecting, sending, redirects, receiving) is bounded by the time-out, so
  // a server that stalls or trickles its reply cannot hold a request open for longer.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, r.timeoutMs);
  if (r.method == HTTPMethod::post) {
    if (!r.body) r.body = std::string();
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->data());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  for (const auto& line : r.headerLines)
    t->headerList = curl_slist_append(t->headerList, line.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  return t;
}

HTTPResponse finish(Transfer& t, CURLcode result) {
  HTTPResponse response = std::move(t.response);
  const auto& r = *t.request;
  if (result != CURLE_OK) {
    HTTPResponse failed;
    auto kind = result == CURLE_OPERATION_TIMEDOUT ? HTTPError::Kind::timedOut
                : result == CURLE_URL_MALFORMAT || result == CURLE_UNSUPPORTED_PROTOCOL
                    ? HTTPError::Kind::invalidURL
                    : HTTPError::Kind::transport;
    failed.error = makeError(
        kind, kind == HTTPError::Kind::timedOut ? "The request timed out."
              : t.bodyTooLarge                  ? "The response body is larger than allowed."
              : t.redirectRefused ? "The server redirected the request to an address it may not "
                                    "follow (plain http only between addresses of this device)."
                                  : curl_easy_strerror(result));
    return failed;
  }
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  response.statusCode = static_cast<int>(status);
  if (r.acceptableStatus && !r.acceptableStatus->contains(*response.statusCode)) {
    response.error = makeError(
        HTTPError::Kind::unacceptableStatus,
        "Response status code was unacceptable: " + std::to_string(*response.statusCode) + ".");
    return response;
  }
  if (r.parseJSON) readJSONReply(response, t.deadline);
  return response;
}

HTTPResponse cancelled() {
  HTTPResponse r;
  r.error = makeError(HTTPError::Kind::cancelled,
                      "The session was invalidated before the request finished.");
  return r;
}

}  // namespace

HTTPSession::HTTPSession(HTTPSessionConfiguration configuration)
    : configuration_(std::move(configuration)) {
  globalInitOnce();
  // The transfer handle and the worker thread are made with the first request (see request()): a
  // session made at start-up costs neither until it is used.
}

HTTPSession::~HTTPSession() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));  // none when never used
  if (worker_.joinable()) worker_.join();
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void HTTPSession::request(HTTPRequest request, Completion completion) {
  auto prepared = std::make_unique<Prepared>();
  prepared->method = request.method;
  prepared->completion = std::move(completion);
  prepared->acceptableStatus = request.acceptableStatus;
  prepared->parseJSON = request.parseJSON;
  prepared->maxBodyBytes = request.maxBodyBytes.value_or(kDefaultMaxBodyBytes);
  // Zero or less: 60 s; beyond what curl takes: the longest it takes.
  const auto timeoutMs = request.timeout.value_or(configuration_.timeout).count();
  prepared->timeoutMs =
      timeoutMs <= 0 ? 60000L : static_cast<long>(std::min<std::int64_t>(timeoutMs, kMaxTimeoutMs));

  HTTPHeaders headers = request.headers;
  auto encoding = request.encoding;
  if (encoding == ParameterEncoding::methodDependent) {
    encoding =
        request.method == HTTPMethod::get ? ParameterEncoding::query : ParameterEncoding::form;
  }
  std::string query;
  bool hasParameters = !request.parameters.is_null();
  if (hasParameters && encoding == ParameterEncoding::query) {
    query = formEncode(request.parameters);
  } else if (hasParameters && !request.body) {
    if (encoding == ParameterEncoding::form) {
      prepared->body = formEncode(request.parameters);
      if (!headers.contains("Content-Type")) {
        headers.set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
      }
    } else {
      prepared->body =
          request.parameters.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      if (!headers.contains("Content-Type")) headers.set("Content-Type", "application/json");
    }
  }
  if (request.body) prepared->body = std::move(request.body);

  auto address = buildAddress(request.url, query);
  if (!address) {
    HTTPResponse failed;
    failed.error =
        makeError(HTTPError::Kind::invalidURL, "The address is not a valid http(s) URL.");
    post(std::move(prepared->completion), std::move(failed));
    return;
  }
  prepared->url = std::move(*address);

  const HTTPHeaders sent = configuration_.defaultHeaders.merged(headers);
  for (const auto& field : sent.fields()) {
    if (field.first.empty() || hasLineBreakOrNul(field.first) || hasLineBreakOrNul(field.second) ||
        field.first.find(':') != std::string::npos) {
      HTTPResponse failed;
      failed.error = makeError(HTTPError::Kind::invalidHeader,
                               "A request header has an invalid name or value.");
      post(std::move(prepared->completion), std::move(failed));
      return;
    }
    // "Name;" is curl's way of sending a field with an empty value ("Name:" would remove it).
    prepared->headerLines.push_back(field.second.empty() ? field.first + ";"
                                                         : field.first + ": " + field.second);
  }
  // No "Expect: 100-continue" round trip before larger bodies, and no form type that the caller
  // did not ask for on a POST.
  prepared->headerLines.push_back("Expect:");
  if (!sent.contains("Content-Type")) prepared->headerLines.push_back("Content-Type:");

  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      post(std::move(prepared->completion), cancelled());
      return;
    }
    noteTransfer(prepared->url, prepared->timeoutMs);
    incoming_.push_back(std::move(prepared));
    if (!worker_.joinable()) {
      multi_ = curl_multi_init();
      worker_ = std::thread([this] { workerLoop(); });
    }
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void HTTPSession::workerLoop() {
  auto* multi = static_cast<CURLM*>(multi_);
  EasyHandlePool pool;  // outlives every transfer below, which puts its handle back
  std::map<CURL*, std::unique_ptr<Transfer>> active;
  for (;;) {
    std::deque<std::unique_ptr<Prepared>> fresh;
    bool stop;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop = stopping_;
      fresh.swap(incoming_);
    }
    if (stop) {
      for (auto& p : fresh) post(std::move(p->completion), cancelled());
      break;
    }
    for (auto& p : fresh) {
      auto t = startTransfer(std::move(p), pool);
      if (!t->easy || curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
        HTTPResponse failed;
        failed.error = makeError(HTTPError::Kind::transport, "The request could not be started.");
        post(std::move(t->request->completion), std::move(failed));
        continue;
      }
      CURL* easy = t->easy;
      active.emplace(easy, std::move(t));
    }

    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode result = msg->data.result;
      curl_multi_remove_handle(multi, easy);
      auto it = active.find(easy);
      if (it == active.end()) continue;
      auto t = std::move(it->second);
      active.erase(it);
      HTTPResponse response = finish(*t, result);
      post(std::move(t->request->completion), std::move(response));
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  for (auto& entry : active) {
    curl_multi_remove_handle(multi, entry.first);
    post(std::move(entry.second->request->completion), cancelled());
  }
}

}  // namespace VeskPlatform
