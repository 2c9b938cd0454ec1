#include "NetWorking/API/APIGetConfig.h"

#include <algorithm>
#include <utility>

#include "NetWorking/API/DecimalInteger.h"
#include "NetWorking/API/GetConfigRequest.h"
#include "Support/InfoPlist.h"
#include "VeskAPI/StringExtensions.h"
#include "VeskAPI/UtilSigning.h"
#include "VeskAPI/VeskHTTPClient.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/MainQueue.h"

namespace VeskAPI::API {

namespace {

constexpr const char* kFunction = "getConfig(_:completion:)";
constexpr const char* kMask = "******";
// Ends what a logged reply shows of a collection or a text that goes on.
constexpr const char* kCut = "…";

using Completion = std::function<void(Result<GetConfigResponse>)>;

// Completes a call that never reached the server, on the main queue like any reply.
void failWithoutSending(Completion completion, std::string description) {
  VeskAPI::error(VeskLogger::defaultLogger(), "[DaduDID]" + description, nullptr, std::nullopt,
                 __builtin_FILE(), kFunction);
  VeskPlatform::MainQueue::shared().async(
      [completion = std::move(completion), description = std::move(description)] {
        VeskHUD::dismiss();
        if (completion) completion({std::nullopt, APIError{description}});
      });
}

void handleReply(const VeskPlatform::HTTPResponse& response, const Completion& completion) {
  VeskHUD::dismiss();
  const std::string lastModified = response.headers.value("Last-Modified").value_or("");
  const std::string cacheControl = response.headers.value("Cache-Control").value_or("no-cache");
  const int statusCode = response.statusCode.value_or(200);

  if (statusCode == 304) {
    if (completion) completion({GetConfigResponse(lastModified, cacheControl, statusCode), {}});
    return;
  }
  if (!response.succeeded()) {
    const std::string description = response.error ? response.error->description : "";
    VeskAPI::error(VeskLogger::defaultLogger(), "[DaduDID]" + description, nullptr, std::nullopt,
                   __builtin_FILE(), kFunction);
    if (completion) completion({std::nullopt, APIError{description}});
    return;
  }

  const nlohmann::json& body = *response.json;
  VeskAPI::info(VeskLogger::defaultLogger(), "get config response detail is:\n",
                body.is_object() ? maskedConfigReply(body) : nlohmann::json(nullptr), std::nullopt,
                __builtin_FILE(), kFunction);
  std::string why;
  auto decoded = GetConfigResponse::decode(body, &why);
  if (!decoded) {
    VeskHUD::toast("数据解析错误");
    if (completion)
      completion({std::nullopt, APIError{"The configuration reply cannot be read: " + why}});
    return;
  }
  decoded->lastModified = lastModified;
  decoded->cacheControl = cacheControl;
  decoded->statusCode = statusCode;
  if (completion) completion({std::move(decoded), {}});
}

}  // namespace

namespace {

void spend(std::size_t& budget, std::size_t bytes) { budget -= std::min(budget, bytes); }

nlohmann::json maskedCopy(const nlohmann::json& value, std::size_t& budget) {
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (budget == 0) {
        out[kCut] = kCut;
        break;
      }
      spend(budget, it.key().size() + 4);
      out[it.key()] = it.key() == "passport_app_key" ? nlohmann::json(kMask)
                                                     : maskedCopy(it.value(), budget);
    }
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : value) {
      if (budget == 0) {
        out.push_back(kCut);
        break;
      }
      spend(budget, 1);
      out.push_back(maskedCopy(element, budget));
    }
    return out;
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() + 2 > budget) {
      std::string shown = VeskPlatform::JSONText::validUtf8(text.substr(0, budget)) + kCut;
      budget = 0;
      return shown;
    }
    spend(budget, text.size() + 2);
    return value;
  }
  spend(budget, 8);  // a number, a Boolean or null
  return value;
}

}  // namespace

nlohmann::json maskedConfigReply(const nlohmann::json& body, std::size_t maxBytes) {
  std::size_t budget = maxBytes;
  return maskedCopy(body, budget);
}

void getConfig(std::optional<std::string> lastModified, Completion completion) {
  VeskHUD::showLoading();

  const std::string appId = InfoPlist::appId();
  const auto planId = decimalInteger(InfoPlist::planId());
  if (!planId) {
    failWithoutSending(std::move(completion),
                       "The plan id \"DaduDIDPlanId\" is not a decimal integer.");
    return;
  }
  auto session = VeskHTTPClient::session();
  if (!session) {
    failWithoutSending(std::move(completion), "The HTTP client has not been set up.");
    return;
  }

  GetConfigRequest request;
  request.appId = appId;
  request.planId = *planId;
  request.appVersion = InfoPlist::appVersion();
  request.lastModified = std::move(lastModified);
  request.sign = Util::getSignStringWithDict(request);

  VeskPlatform::HTTPRequest http;
  // The app id is one path segment, whatever characters the bundle setting holds.
  http.url = InfoPlist::serverUrl() + "config/" + urlEncode(appId);
  http.method = VeskPlatform::HTTPMethod::get;
  http.parameters = request.toJSON();
  http.encoding = VeskPlatform::ParameterEncoding::query;
  http.headers = VeskHTTPClient::headers();
  if (request.lastModified) http.headers.set("If-Modified-Since", *request.lastModified);
  http.acceptableStatus = VeskPlatform::StatusRange{200, 299};
  http.parseJSON = true;

  session->request(std::move(http), [completion = std::move(completion)](
                                        const VeskPlatform::HTTPResponse& response) {
    handleReply(response, completion);
  });
}

}  // namespace VeskAPI::API
