#include "DavarDataInternal/UploadTransport.h"

#include <algorithm>
#include <mutex>

#include <curl/curl.h>

#include "platform/network/HTTPRequest.h"
#include "platform/network/TransferAddress.h"

namespace DavarData {

namespace {

// The largest reply taken, as for every other request of the SDK. A longer one is abandoned as it
// arrives (the connection closed) and counts as no reply: the server did not answer as a server
// of ours does, so the batch stays for another attempt.
constexpr std::size_t kMaxReplyBytes = VeskPlatform::kDefaultMaxBodyBytes;

struct Exchange {
  std::string body;
  bool tooLarge = false;
  const std::atomic<bool>* cancel = nullptr;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (n > kMaxReplyBytes - exchange->body.size()) {
    exchange->tooLarge = true;
    return 0;  // curl ends the exchange with a write error
  }
  exchange->body.append(data, n);
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* exchange = static_cast<const Exchange*>(user);
  return exchange->cancel && exchange->cancel->load() ? 1 : 0;
}

}  // namespace

UploadResult curlExchange(const UploadRequest& request) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  UploadResult result;
  if (request.cancel && request.cancel->load()) {
    result.error = "cancelled";
    return result;
  }
  CURL* easy = curl_easy_init();
  if (!easy) {
    result.error = "no transfer handle";
    return result;
  }
  Exchange exchange;
  exchange.cancel = request.cancel;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // The body goes at once, never after a "100 Continue".
  headers = curl_slist_append(headers, "Expect:");

  VeskPlatform::setTransferAddress(easy, request.url);  // and no proxy for a local server
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutSeconds > 0 ? request.timeoutSeconds : 30) * 1000L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  // A reply announced longer than the bound is refused before its body comes.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);
  if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(easy);
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<int>(status);
    result.body = std::move(exchange.body);
  } else if (exchange.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    result.error = "the reply is larger than a reply may be";
  } else {
    result.error = curl_easy_strerror(code);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return result;
}

}  // namespace DavarData
