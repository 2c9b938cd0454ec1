#include "VeskAPI/VeskHTTPClient.h"

#include <atomic>
#include <cstdint>

#include "NetWorking/API/RequestTimeout.h"
#include "VeskAPI/UserAgent.h"
#include "platform/foundation/NeverDestroyed.h"

namespace VeskAPI {

namespace {
// Never destroyed, as the headers below: requests are made on any thread, also while the process
// exits.
std::shared_ptr<VeskPlatform::HTTPSession>& slot() {
  static VeskPlatform::NeverDestroyed<std::shared_ptr<VeskPlatform::HTTPSession>> session;
  return *session;
}
// Milliseconds; 0 while no override is set.
std::atomic<std::int64_t> timeoutOverrideMs{0};
}  // namespace

std::chrono::milliseconds sessionTimeout(std::chrono::milliseconds configured) {
  const auto overridden = timeoutOverrideMs.load();
  return overridden > 0 ? std::chrono::milliseconds(overridden) : configured;
}

void overrideSessionTimeout(std::optional<std::chrono::milliseconds> timeout) {
  timeoutOverrideMs.store(timeout && timeout->count() > 0 ? timeout->count() : 0);
}

void VeskHTTPClient::initSession(const VeskHTTPClientOptions& options) {
  VeskPlatform::HTTPSessionConfiguration configuration;
  configuration.timeout = sessionTimeout(std::chrono::seconds(options.requestTimeoutSeconds));
  configuration.defaultHeaders = headers();
  auto fresh = std::make_shared<VeskPlatform::HTTPSession>(std::move(configuration));
  // The previous session is released here, outside the slot's exchange.
  auto previous = std::atomic_exchange(&slot(), std::move(fresh));
}

std::shared_ptr<VeskPlatform::HTTPSession> VeskHTTPClient::session() {
  return std::atomic_load(&slot());
}

const VeskPlatform::HTTPHeaders& VeskHTTPClient::headers() {
  static const VeskPlatform::NeverDestroyed<const VeskPlatform::HTTPHeaders> set(
      VeskPlatform::HTTPHeaders{
          {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
          {"Cache-Control", "no-cache"},
          {"User-Agent", UserAgent::get()},
      });
  return *set;
}

}  // namespace VeskAPI
