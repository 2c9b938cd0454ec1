/*
 * Sends the SDK's GET and POST requests over one shared HTTP session and hands each reply to a
 * success or a failure callback. A public operation takes the current headers, has
 * makeVeskNetworkRequest build the request, and sends it; the completion ends in handleResponse,
 * which lets only a JSON object through as success. The GET operation also drives the loading view
 * and reports a failed exchange itself. The session and the User-Agent text are made on first need
 * and then kept.
 */
#include "VeskAPI/VeskNetwork.h"

#include "NetWorking/API/RequestTimeout.h"
#include "NetWorking/API/UserAgentText.h"
#include "NetWorking/API/VeskNetworkRequests.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/VeskHUD.h"
#include "platform/network/JSONReply.h"

namespace VeskAPI {

using VeskPlatform::HTTPMethod;
using VeskPlatform::HTTPRequest;
using VeskPlatform::HTTPResponse;

VeskPlatform::HTTPRequest makeVeskNetworkRequest(VeskNetworkOperation operation,
                                                 const std::string& url,
                                                 const VeskPlatform::HTTPHeaders& headers,
                                                 const nlohmann::json& param,
                                                 const std::string& body) {
  HTTPRequest request;
  request.url = url;
  request.headers = headers;
  request.acceptableStatus = VeskPlatform::StatusRange{200, 299};
  request.parseJSON = true;
  // There is no default branch: a new operation needs its own case, or its request goes out with
  // the method and body that HTTPRequest starts with.
  switch (operation) {
    case VeskNetworkOperation::getNormal:
      request.method = HTTPMethod::get;
      request.parameters = param;
      request.encoding = VeskPlatform::ParameterEncoding::query;
      break;
    case VeskNetworkOperation::postNormal:
      request.method = HTTPMethod::post;
      request.parameters = param;
      request.encoding = VeskPlatform::ParameterEncoding::form;
      break;
    case VeskNetworkOperation::postHttpBody:
      request.method = HTTPMethod::post;
      request.body = body;
      request.timeout = std::chrono::seconds(60);
      break;
    case VeskNetworkOperation::postPayHttpBody:
      request.method = HTTPMethod::post;
      request.body = body;
      request.timeout = std::chrono::seconds(120);
      // The client's header set names the form type, so this operation sets the JSON type on the
      // request's own headers. postHttpBody keeps the form type although it also sends a
      // ready-made body.
      request.headers.set("Content-Type", "application/json");
      break;
  }
  return request;
}

VeskNetwork& VeskNetwork::shared() {
  static VeskNetwork* instance = new VeskNetwork();  // lives for the process, with its session
  return *instance;
}

std::shared_ptr<VeskPlatform::HTTPSession> VeskNetwork::session() {
  // Threads that arrive together wait here and get the same session. The time-out is read only in
  // this one run: 15 s, or the override if one was set earlier; a later override does not reach
  // this session.
  std::call_once(sessionOnce_, [this] {
    VeskPlatform::HTTPSessionConfiguration configuration;
    configuration.timeout = sessionTimeout(std::chrono::seconds(15));
    session_ = std::make_shared<VeskPlatform::HTTPSession>(std::move(configuration));
  });
  return session_;
}

// Once built from a configuration, the text is kept even if sdk_app_id changes later. The lock is
// held throughout and is not recursive, so nothing called here may call userAgent() again.
std::string VeskNetwork::userAgent() {
  std::lock_guard<std::mutex> lock(userAgentMutex_);
  if (userAgent_) return *userAgent_;
  auto config = configModel();
  if (!config) return makeUserAgent("");  // misuse before a start-up: not kept
  userAgent_ = makeUserAgent(config->sdk_app_id);
  return *userAgent_;
}

VeskPlatform::HTTPHeaders VeskNetwork::headers() {
  return {{"content-type", "application/x-www-form-urlencoded"},
          {"cache-control", "no-cache"},
          {"User-Agent", userAgent()}};
}

void VeskNetwork::send(HTTPRequest request, Success success, Failure failure) {
  // The completion keeps a plain `this`; the instance from shared() is never destroyed, so the
  // pointer outlasts the request.
  session()->request(std::move(request), [this, success, failure](const HTTPResponse& response) {
    handleResponse(response, success, failure);
  });
}

// The NetWorkType argument is unused, here and in the three posts. The loading view is dismissed
// before any callback runs. A failed exchange shows a toast and calls `failure` here, while a
// reply that arrives but is not an object fails in handleResponse, without the toast.
void VeskNetwork::getNormalRequestWith(const std::string& url, NetWorkType,
                                       const nlohmann::json& param, Success success,
                                       Failure failure) {
  VeskHUD::showLoading();
  auto request = makeVeskNetworkRequest(VeskNetworkOperation::getNormal, url, headers(), param, {});
  session()->request(std::move(request), [this, success, failure](const HTTPResponse& response) {
    VeskHUD::dismiss();
    if (!response.succeeded()) {
      VeskHUD::toast("网络错误");
      if (failure) failure(NetworkError::from(response));
      return;
    }
    handleResponse(response, success, failure);
  });
}

void VeskNetwork::postNormalRequestWith(const std::string& url, NetWorkType,
                                        const nlohmann::json& param, Success success,
                                        Failure failure) {
  send(makeVeskNetworkRequest(VeskNetworkOperation::postNormal, url, headers(), param, {}),
       std::move(success), std::move(failure));
}

void VeskNetwork::postHttpBodyRequestWith(const std::string& url, NetWorkType,
                                          const std::string& param, Success success,
                                          Failure failure) {
  send(makeVeskNetworkRequest(VeskNetworkOperation::postHttpBody, url, headers(), nullptr, param),
       std::move(success), std::move(failure));
}

void VeskNetwork::postPayHttpBodyRequestWith(const std::string& url, NetWorkType,
                                             const std::string& param, Success success,
                                             Failure failure) {
  send(
      makeVeskNetworkRequest(VeskNetworkOperation::postPayHttpBody, url, headers(), nullptr, param),
      std::move(success), std::move(failure));
}

// Calls at most one callback, and an empty one is skipped. A status 200 reply holding [1] fails as
// notJSONObject, while any object counts as success, even one whose own code reports an error: the
// caller must check that.
void VeskNetwork::handleResponse(const HTTPResponse& response, const Success& success,
                                 const Failure& failure) const {
  if (!response.succeeded()) {
    if (failure) failure(NetworkError::from(response));
    return;
  }
  // The parsed reply is handed on as it is, never copied: a reply may be large.
  nlohmann::json parsed;
  // The body is parsed here only when the response brings no parsed JSON. `parsed` is declared
  // outside the condition because `value` may refer to it until the end.
  if (!response.json) parsed = VeskPlatform::parseJSONReply(response.body);
  const nlohmann::json& value = response.json ? *response.json : parsed;
  if (value.is_object()) {
    if (success) success(value);
    return;
  }
  if (failure) {
    failure(NetworkError(NetworkError::Kind::notJSONObject, "The reply is not a JSON object.",
                         response.statusCode));
  }
}

}  // namespace VeskAPI
