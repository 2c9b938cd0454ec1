#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/NetWorkType.h"
#include "VeskAPI/NetworkError.h"
#include "VeskAPI/VeskExport.h"
#include "platform/network/HTTPHeaders.h"
#include "platform/network/HTTPResponse.h"
#include "platform/network/HTTPSession.h"

namespace VeskAPI {

// The HTTP client of the Global account and pay services: its own session (15 s time-out,
// created on the first request) and four JSON request operations. Each request sends headers()
// and accepts statuses 200 to 299; exactly one of its two completions runs, on the main queue.
class VeskNetwork {
 public:
  using Success = std::function<void(const nlohmann::json& dictionary)>;
  using Failure = std::function<void(const NetworkError& error)>;

  static VeskNetwork& shared();

  // Created on first use, then kept for the process.
  std::shared_ptr<VeskPlatform::HTTPSession> session();
  // "content-type" "application/x-www-form-urlencoded", "cache-control" "no-cache",
  // "User-Agent" userAgent().
  VeskPlatform::HTTPHeaders headers();
  // Like UserAgent::get(), with the configuration record's sdk_app_id as the app id. Kept from
  // the first use that finds the configuration record; before that the app id is empty and
  // nothing is kept.
  std::string userAgent();

  // GET with `param` in the query. Shows the loading indicator before sending and hides it on the
  // reply; a failed exchange also shows the toast "网络错误" before failure runs.
  void getNormalRequestWith(const std::string& url, NetWorkType networkType,
                            const nlohmann::json& param, Success success, Failure failure);
  // POST with `param` form-encoded in the body.
  void postNormalRequestWith(const std::string& url, NetWorkType networkType,
                             const nlohmann::json& param, Success success, Failure failure);
  // POST of `param` as the body; 60 s time-out.
  void postHttpBodyRequestWith(const std::string& url, NetWorkType networkType,
                               const std::string& param, Success success, Failure failure);
  // POST of `param` as the body with "Content-Type" "application/json"; 120 s time-out.
  void postPayHttpBodyRequestWith(const std::string& url, NetWorkType networkType,
                                  const std::string& param, Success success, Failure failure);

  // A failed exchange (transport, status, body not JSON) calls failure with its error; a JSON
  // object goes to success; any other JSON value (or no body) calls failure as notJSONObject.
  void handleResponse(const VeskPlatform::HTTPResponse& response, const Success& success,
                      const Failure& failure) const;

 private:
  VeskNetwork() = default;
  void send(VeskPlatform::HTTPRequest request, Success success, Failure failure);

  std::once_flag sessionOnce_;
  std::shared_ptr<VeskPlatform::HTTPSession> session_;
  std::mutex userAgentMutex_;
  std::optional<std::string> userAgent_;
};

}  // namespace VeskAPI
