#include "NetWorking/API/APIGetConfig.h"

#include <string_view>
#include <utility>

#include "Logs/LogText.h"
#include "NetWorking/API/DecimalInteger.h"
#include "NetWorking/API/GetConfigRequest.h"
#include "Support/InfoPlist.h"
#include "VeskAPI/StringExtensions.h"
#include "VeskAPI/UtilSigning.h"
#include "VeskAPI/VeskHTTPClient.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ServerAddress.h"
#include "platform/logging/JSONEscape.h"
#include "platform/logging/LogExcerpt.h"
#include "platform/logging/MetadataValue.h"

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

// `address` is the request's, as a log line may show it (no query: it carries the signature).
void handleReply(const VeskPlatform::HTTPResponse& response, const std::string& address,
                 const Completion& completion) {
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
    // The address tried, so that a wrong server address in the bundle shows in the log.
    VeskAPI::error(VeskLogger::defaultLogger(), "[DaduDID]" + description, {{"address", address}},
                   std::nullopt, __builtin_FILE(), kFunction);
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

using nlohmann::json;
using VeskPlatform::LogExcerpt;

// The detail line's metadata are the reply's members. The log file writes each as
// `,"key":"value"`, key and value text escaped as JSON strings; the value text of a nested object
// or array is its description (`["key": value, ...]`, `[a, b]`, texts as JSON string literals,
// `[...]` below kMaxDescriptionDepth; see VeskPlatform::MetadataValue), so a text inside it is
// escaped twice. Every value under a key the log masks is written as LogText::kRedacted. The
// system-log line writes ` key=value` without escaping, never longer. The copy is cut by what the
// file writes of it: each piece is counted at that size, a collection's brackets and a text's
// quotes where they open (whatever is cut inside, they close it).

// A value the detail line shows masked: the Passport key, and every value the log masks anyway.
bool masked(const std::string& key) {
  return key == "passport_app_key" || LogText::isSecretKey(key);
}

// One character of a member's text, as the log file writes it.
void memberCharacter(std::string& out, std::string_view character) {
  VeskPlatform::JSONEscape::appendContent(out, character);
}
// One character of a text inside a nested value: described as a JSON string literal, which the
// log file escapes again.
void nestedCharacter(std::string& out, std::string_view character) {
  std::string described;
  VeskPlatform::JSONEscape::appendContent(described, character);
  VeskPlatform::JSONEscape::appendContent(out, described);
}

// A text inside a nested value, quotes included, as the log file writes it.
std::string nestedText(std::string_view text) {
  std::string described;
  VeskPlatform::JSONEscape::appendString(described, text);
  std::string out;
  VeskPlatform::JSONEscape::appendContent(out, described);
  return out;
}

// Room kept for the cut mark in a reply that does not fit: the longest mark as written, the
// member "…": "…" after another in a nested object (`, \"…\": \"…\"`).
constexpr std::size_t kMarkRoom = 18;

// What the log file writes of `value` where it opens: a number or literal whole, a nested text's
// two quotes (a member's text is inside the member's own), a collection's two brackets, or the
// whole of an empty collection or of one nested too deep to be described.
std::string opening(const json& value, int depth, bool nested) {
  if (value.is_string()) return nested ? nestedText("") : "";
  if (!value.is_object() && !value.is_array()) return value.dump();
  if (depth >= VeskPlatform::MetadataValue::kMaxDescriptionDepth) return "[...]";
  if (value.is_object() && value.empty()) return "[:]";
  return "[]";
}

// The copy of `value`, whose opening is written: its characters, members or elements as far as
// they fit, then the cut mark.
json maskedRest(const json& value, int depth, bool nested, LogExcerpt& written) {
  if (value.is_string()) {
    std::string head;
    if (written.putText(value.get_ref<const std::string&>(),
                        nested ? &nestedCharacter : &memberCharacter, &head)) {
      return value;
    }
    return head + kCut;
  }
  if (!value.is_object() && !value.is_array()) return value;
  if (depth >= VeskPlatform::MetadataValue::kMaxDescriptionDepth) return json::array();  // "[...]"
  json out = value.is_object() ? json::object() : json::array();
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string separator = first ? "" : ", ";
    first = false;
    if (value.is_object()) {
      const bool mask = masked(it.key());
      if (!written.put(separator + "\\\"") || !written.putText(it.key(), &nestedCharacter) ||
          !written.put("\\\": " +
                       (mask ? nestedText(LogText::kRedacted) : opening(*it, depth + 1, true)))) {
        out[kCut] = kCut;
        return out;
      }
      out[it.key()] = mask ? json(kMask) : maskedRest(*it, depth + 1, true, written);
    } else {
      if (!written.put(separator + opening(*it, depth + 1, true))) {
        out.push_back(kCut);
        return out;
      }
      out.push_back(maskedRest(*it, depth + 1, true, written));
    }
    if (written.isCut()) return out;
  }
  return out;
}

json maskedMembers(const json& body, LogExcerpt& written) {
  json out = json::object();
  for (auto it = body.begin(); it != body.end(); ++it) {
    const bool mask = masked(it.key());
    if (!written.put(",\"") || !written.putText(it.key(), &memberCharacter) ||
        !written.put("\":\"" + (mask ? std::string(LogText::kRedacted) : opening(*it, 0, false)) +
                     "\"")) {
      out[kCut] = kCut;
      return out;
    }
    out[it.key()] = mask ? json(kMask) : maskedRest(*it, 0, false, written);
    if (written.isCut()) return out;
  }
  return out;
}

}  // namespace

nlohmann::json maskedConfigReply(const nlohmann::json& body, std::size_t maxBytes) {
  if (!body.is_object()) return nullptr;
  // Only counted: no cut mark of its own, and the pieces are not put in the order written.
  LogExcerpt whole(maxBytes, "");
  json copy = maskedMembers(body, whole);
  if (!whole.isCut()) return copy;
  LogExcerpt cut(maxBytes > kMarkRoom ? maxBytes - kMarkRoom : 0, "");
  return maskedMembers(body, cut);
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

  std::string address = VeskPlatform::ServerAddress::loggableAddress(http.url);
  session->request(std::move(http),
                   [completion = std::move(completion),
                    address = std::move(address)](const VeskPlatform::HTTPResponse& response) {
                     handleReply(response, address, completion);
                   });
}

}  // namespace VeskAPI::API
