/*
 * Sends the signed and unsigned POST calls to the SDK server and turns each reply into a typed
 * result. A public call encodes its request to JSON, then hands `send` a builder that makes the
 * HTTP request from the current configuration record. `send` runs the builder before it returns,
 * so builders may capture locals by reference. It then fixes the method, status range and JSON
 * parsing, and lets `Reply::fromJSON` decode the body. Only transport and decoding decide between
 * value and error: a refusal the server puts in a well-formed body reaches the completion as a
 * value.
 */
#include "VeskAPI/API_SDKServer.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <curl/curl.h>

#include "NetWorking/API/API_SDKServerPayment.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/NetworkError.h"
#include "VeskAPI/UtilSigning.h"
#include "VeskAPI/VeskHTTPClient.h"
#include "VeskAPI/VeskHUD.h"
#include "platform/foundation/MainQueue.h"

// Nothing here logs: the addresses, bodies and replies of these calls carry tokens, signatures
// and the player's ids.

namespace VeskAPI::API {

namespace {

using VeskPlatform::HTTPRequest;
using VeskPlatform::HTTPResponse;

// These become APIError descriptions. `failWithoutSending` keeps only the pointer until the main
// queue runs, so what it is given needs static storage, as literals have.
constexpr const char* kNotInitialized = "The SDK server was called before initialisation.";
constexpr const char* kInvalidAddress = "The SDK server address is not a valid URL.";
constexpr const char* kUndecodable = "The SDK server's reply could not be decoded.";

// One path segment taken from the configuration: everything but unreserved characters is
// percent-encoded, and a segment of dots is encoded too, so a configured id can never add,
// remove or climb path levels, or start a query.
std::string pathSegment(const std::string& text) {
  // Examples: "a/b" gives "a%2Fb", ".." gives "%2E%2E", and "v1.2" stays as it is because its dot
  // is not alone. An empty text gives an empty segment.
  static const char* hex = "0123456789ABCDEF";
  bool onlyDots = !text.empty() && text.find_first_not_of('.') == std::string::npos;
  std::string out;
  // Read as unsigned: with a signed char, bytes from 0x80 up would be negative and `c >> 4` would
  // index before the start of `hex`.
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '~' || (c == '.' && !onlyDots);
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

bool isParsableURL(const std::string& address) {
  CURLU* url = curl_url();
  // With no handle the address counts as unusable, so `createOrder` fails without sending.
  if (!url) return false;
  // With no flags set, curl refuses an address that lacks a scheme; it does not guess one.
  bool ok = curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(url);
  return ok;
}

template <class Reply>
using Completion = std::function<void(Result<Reply>)>;

template <class Reply>
void complete(const Completion<Reply>& completion, Result<Reply> result) {
  // Callers may pass no completion; calling an empty std::function would throw.
  if (completion) completion(std::move(result));
}

template <class Reply>
Result<Reply> failure(std::string description) {
  // Only `error` is filled; the success path in `send` fills only `value`.
  Result<Reply> result;
  result.error = APIError{std::move(description)};
  return result;
}

// A failure before anything was sent: the indicator goes again and the completion still comes
// later, on the main queue.
template <class Reply>
void failWithoutSending(Completion<Reply> completion, const char* description) {
  VeskHUD::dismiss();
  // Queued rather than called directly, so the caller's completion never runs inside the call that
  // started it.
  VeskPlatform::MainQueue::shared().async([completion = std::move(completion), description] {
    complete(completion, failure<Reply>(description));
  });
}

// The steps every call shares. `build` makes the request from the configuration record, or
// nothing when the address cannot be used.
template <class Reply>
void send(const std::function<std::optional<HTTPRequest>(const ConfigModel&)>& build,
          bool toastUndecodable, Completion<Reply> completion) {
  // Each way out of `send` pairs this with one dismiss: in `failWithoutSending`, or first thing in
  // the reply handler.
  VeskHUD::showLoading();
  auto session = VeskHTTPClient::session();
  auto config = configModel();
  if (!session || !config) {
    failWithoutSending(std::move(completion), kNotInitialized);
    return;
  }
  // Runs synchronously with the record fetched above, so one call uses one configuration
  // throughout.
  auto request = build(*config);
  // Only the `createOrder` builder can return nothing; the others always give a request.
  if (!request) {
    failWithoutSending(std::move(completion), kInvalidAddress);
    return;
  }
  // Set after `build`, so these three hold for every call whatever the builder chose.
  request->method = VeskPlatform::HTTPMethod::post;
  request->acceptableStatus = VeskPlatform::StatusRange{200, 299};
  request->parseJSON = true;
  session->request(std::move(*request), [toastUndecodable, completion = std::move(completion)](
                                            const HTTPResponse& response) {
    VeskHUD::dismiss();
    // An accepted status without JSON is also a failure. It may carry no error, hence the fixed
    // text below.
    if (!response.succeeded() || !response.json) {
      VeskHUD::toast("网络错误");
      std::string description = response.error ? NetworkError::from(response).description()
                                               : std::string("The reply has no body.");
      complete(completion, failure<Reply>(std::move(description)));
      return;
    }
    auto reply = Reply::fromJSON(*response.json);
    if (!reply) {
      // The toast is for the payment calls only; the others report an undecodable reply through
      // the completion alone.
      if (toastUndecodable) VeskHUD::toast("数据解析错误");
      complete(completion, failure<Reply>(kUndecodable));
      return;
    }
    Result<Reply> result;
    result.value = std::move(reply);
    complete(completion, std::move(result));
  });
}

HTTPRequest formRequest(std::string url, nlohmann::json parameters) {
  HTTPRequest request;
  request.url = std::move(url);
  request.parameters = std::move(parameters);
  request.encoding = VeskPlatform::ParameterEncoding::form;
  return request;
}

}  // namespace

void getParameterGroup(const GetParameterGroupRequest& request,
                       std::function<void(Result<GetParameterGroupResponse>)> completionHandler) {
  // Encoded before `send`, so the builder does not need the caller's request object.
  nlohmann::json parameters = request.toJSON();
  send<GetParameterGroupResponse>(
      [&](const ConfigModel& config) -> std::optional<HTTPRequest> {
        // The host and the path are joined with no separator, so the configured host has to end
        // with a slash. These parameters go unsigned.
        return formRequest(config.sdk_host_domain + "uout/other/switch", parameters);
      },
      false, std::move(completionHandler));
}

void cancelOrder(const CancelOrderRequest& request,
                 std::function<void(Result<CancelOrderResponse>)> completionHandler) {
  nlohmann::json parameters = request.toJSON();
  send<CancelOrderResponse>(
      [&](const ConfigModel& config) -> std::optional<HTTPRequest> {
        // The path names the channel first, then the app. The signature covers the form
        // parameters, not these segments.
        return formRequest(config.sdk_host_domain + "pay/cancel-order/" +
                               pathSegment(config.sdk_channel_name) + "/" +
                               pathSegment(config.sdk_app_id),
                           Util::addHmacSign(parameters));
      },
      false, std::move(completionHandler));
}

void verifySession(const VerifySessionRequest& request,
                   std::function<void(Result<VerifySessionResponse>)> completionHandler) {
  nlohmann::json parameters = request.toJSON();
  send<VerifySessionResponse>(
      [&](const ConfigModel& config) -> std::optional<HTTPRequest> {
        // Unsigned like `getParameterGroup`, with the app id as the only configured segment.
        return formRequest(config.sdk_host_domain + "account/sdk/verify-session" + "/" +
                               pathSegment(config.sdk_app_id),
                           parameters);
      },
      false, std::move(completionHandler));
}

void createOrder(const CreateOrderRequest& request,
                 std::function<void(Result<CreateOrderResponse>)> completionHandler) {
  nlohmann::json parameters = request.toJSON();
  send<CreateOrderResponse>(
      [&](const ConfigModel& config) -> std::optional<HTTPRequest> {
        std::string url = config.sdk_host_domain + "pay/create-order" + "/" +
                          pathSegment(config.sdk_channel_name) + "/" +
                          pathSegment(config.sdk_app_id);
        // Checked on the finished address, since the host comes from configuration unencoded; only
        // the ids pass through `pathSegment`.
        if (!isParsableURL(url)) return std::nullopt;
        HTTPRequest prepared;
        prepared.url = std::move(url);
        prepared.timeout = std::chrono::seconds(60);
        prepared.headers = VeskHTTPClient::headers();
        // The body is already finished text, so `parameters` and `encoding` stay untouched;
        // encoding the pairs again could change the text that was signed.
        prepared.body = Util::hmacSignedQuery(parameters);
        return prepared;
      },
      true, std::move(completionHandler));
}

void verifyOrder(const VerifyOrderRequest& request,
                 std::function<void(Result<VerifyOrderResponse>)> completionHandler) {
  nlohmann::json parameters = request.toJSON();
  send<VerifyOrderResponse>(
      [&](const ConfigModel& config) -> std::optional<HTTPRequest> {
        HTTPRequest prepared;
        // Here the app id comes first and the plan id second, unlike the channel and app order of
        // `createOrder`.
        prepared.url = config.sdk_host_domain + "pay-notify/apple/v3" + "/" +
                       pathSegment(config.sdk_app_id) + "/" + pathSegment(config.sdk_plan_id);
        prepared.parameters = Util::addHmacSign(parameters);
        prepared.encoding = VeskPlatform::ParameterEncoding::json;
        prepared.headers.set("Content-Type", "application/json");
        return prepared;
      },
      true, std::move(completionHandler));
}

}  // namespace VeskAPI::API
