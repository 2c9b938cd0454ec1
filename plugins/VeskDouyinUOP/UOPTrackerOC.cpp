/*
 * Passes start, account and pay calls on to the shared union-platform kit and fills in the
 * constant arguments. A start goes through the tracking-permission step, which bundles its
 * arguments into one shared request and ends by running startAppId. Separately, the status
 * observer writes each announced attribution status to sStatus, and the two pay reports read it
 * before they send. An announcement made before the observer is registered is not seen, so pay
 * reports stay closed until a later one arrives.
 */
#include "UOPTrackerOC.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/foundation/Device.h"
#include "platform/foundation/MainQueue.h"
#include "platform/kits/TrackingPermission.h"
#include "platform/logging/OSLog.h"

namespace VeskDouyinUOP {

using VeskPlatform::TrackingPermission;
using VeskPlatform::UnionPlatformKit;

std::atomic<std::int64_t> UOPTrackerOC::sStatus{0};

namespace {

constexpr std::int64_t kAccountType = 1;
constexpr std::int64_t kUnionMode = 1;
constexpr const char* kChannel = "App Store";
constexpr const char* kPayChannel = "Apple";
// The one status that opens the pay reports; sStatus starts at 0, so they are closed until a
// notification brings 2.
constexpr std::int64_t kStatusReporting = 2;

void console(const std::string& text) {
  VeskPlatform::OSLog("VeskDouyinUOP", "UOPTrackerOC")
      .write(VeskPlatform::OSLogType::defaultType, text);
}

// Whether the system's major version is 14 or later (the tracking permission exists from there).
bool systemHasTrackingPermission() {
  // Only the leading digits count: "14.5.1" stops at the first point with major 14 and passes,
  // "13.7" gives 13 and fails, and a text without a leading digit leaves i at 0 and fails.
  const std::string version = VeskPlatform::Device::current().systemVersion;
  long major = 0;
  std::size_t i = 0;
  // The cast keeps isdigit defined for bytes above 127. The bound ends the loop once major reaches
  // 1000, so a long run of digits cannot overflow it.
  for (; i < version.size() && std::isdigit(static_cast<unsigned char>(version[i])) && major < 1000;
       ++i) {
    major = major * 10 + (version[i] - '0');
  }
  return i > 0 && major >= 14;
}

// The five start arguments, kept alive until the start has run.
struct StartRequest {
  std::string appId;
  std::string appName;
  bool debugMode = false;
  nlohmann::json launchOptions;
  UOPTrackerOC::StartCompletion complete;

  // Const, so the stored completion is copied into the start and the shared request stays
  // unchanged.
  void run() const { UOPTrackerOC::startAppId(appId, appName, debugMode, launchOptions, complete); }
};

}  // namespace

void UOPTrackerOC::startAppId(const std::string& appId, const std::string& appName, bool debugMode,
                              const nlohmann::json& launchOptions, StartCompletion complete) {
  auto& platform = UnionPlatformKit::shared();
  // All settings go in before startConfig, so the start does not run with values left from an
  // earlier call.
  platform.setAppId(appId);
  platform.setAppName(appName);
  platform.setUnionMode(kUnionMode);
  platform.setChannel(kChannel);
  platform.setDebug(debugMode);
  platform.startConfig(launchOptions, std::move(complete));
}

void UOPTrackerOC::requestIDFAPermissionWithAppId(const std::string& appId,
                                                  const std::string& appName, bool debugMode,
                                                  const nlohmann::json& launchOptions,
                                                  StartCompletion complete) {
  // The queued block and the permission callback can outlive this call and its reference
  // parameters, so the values are copied into one request that each lambda keeps alive.
  auto request = std::make_shared<const StartRequest>(
      StartRequest{appId, appName, debugMode, launchOptions, std::move(complete)});
  if (!systemHasTrackingPermission()) {
    request->run();
    return;
  }
  // Once a decision exists the player is not asked again, and a refusal leads to the same start as
  // a consent.
  if (TrackingPermission::trackingAuthorizationStatus() !=
      TrackingPermission::Status::notDetermined) {
    VeskPlatform::MainQueue::shared().async([request] { request->run(); });
    return;
  }
  // The answer comes on a thread of the system's choosing; the start follows whatever it is.
  TrackingPermission::requestTrackingAuthorization([request](TrackingPermission::Status status) {
    if (status == TrackingPermission::Status::authorized) {
      console("idfa ATTrackingManagerAuthorizationStatusAuthorized");
    } else {
      console("idfa status " + std::to_string(static_cast<unsigned long>(status)));
    }
    // The start moves to the main queue here too, so it runs on the same queue whether the
    // decision is new or old.
    VeskPlatform::MainQueue::shared().async([request] { request->run(); });
  });
}

void UOPTrackerOC::registUserAggregationStatusNotification() {
  // One observation for the process: a second start must not deliver each status twice.
  static std::once_flag observed;
  std::call_once(observed, [] {
    // The observer captures nothing, so it can stay registered for the life of the process without
    // an object to keep alive.
    VeskPlatform::NotificationCenter::defaultCenter().addObserver(
        VeskPlatform::kOSDKUserAggregationStatusChageNotificationKey,
        [](const VeskPlatform::Notification& notification) {
          getUserAggregationStatusNotification(notification);
        });
  });
}

void UOPTrackerOC::getUserAggregationStatusNotification(
    const VeskPlatform::Notification& notification) {
  // A 32-bit integer entry; an absent entry, or one of another kind, reads as 0.
  std::int64_t status = 0;
  if (notification.userInfo.is_object()) {
    const auto it = notification.userInfo.find(VeskPlatform::kOSDKUserAggregationStatusKey);
    // Fractions and texts are turned away: 2 is taken, while 2.0 or "2" leaves the status at 0,
    // which closes the pay reports.
    if (it != notification.userInfo.end() && it->is_number_integer()) {
      // Only the low 32 bits are kept, so 4294967298 (2 to the 32nd, plus 2) would be stored as 2.
      status = static_cast<std::int32_t>(it->get<std::int64_t>());
    }
  }
  console("当前用户归因状态为 " + std::to_string(status));
  // Each notification overwrites the last, so a status other than 2 closes the pay reports again.
  sStatus.store(status);
}

// The attribution status stays as it was after a logout, so pay reports still follow the last one
// announced.
void UOPTrackerOC::userLogout() { UnionPlatformKit::shared().logoutUser(); }

void UOPTrackerOC::trackLoginRequestWithMethod(const std::string& method) {
  UnionPlatformKit::shared().trackLoginRequest(kAccountType, method);
}

void UOPTrackerOC::trackLoginResultWithMethod(const std::string& method, const std::string& userId,
                                              bool isSuccess) {
  auto& platform = UnionPlatformKit::shared();
  // A failed login leaves the platform's current user alone, but its result is still reported
  // below.
  if (isSuccess) platform.setCurrentUser(userId);
  platform.trackLoginResult(kAccountType, method, userId, isSuccess);
}

void UOPTrackerOC::trackRegisterWithMethod(const std::string& method, const std::string& userId,
                                           bool isSuccess) {
  // Unlike a successful login, a successful registration does not set the platform's current user.
  UnionPlatformKit::shared().trackRegister(kAccountType, method, userId, isSuccess);
}

void UOPTrackerOC::trackPayRequestWithUserId(
    const std::string& userId, const std::string& contentType, const std::string& productId,
    const std::string& productName, std::uint64_t contentNumber, const std::string& currency,
    std::uint64_t totalAmount) {
  // The status counts at the moment of the call: a request made at status 0 is dropped, not held
  // until 2 arrives.
  if (sStatus.load() != kStatusReporting) return;
  UnionPlatformKit::shared().trackPayRequest(kAccountType, userId, contentType, productId,
                                             productName, contentNumber, currency, totalAmount);
}

void UOPTrackerOC::trackPayResultWithUserId(
    const std::string& userId, const std::string& orderID, const std::string& merchantId,
    const std::string& contentType, const std::string& productId, const std::string& productName,
    std::uint64_t contentNumber, const std::string& currency, std::uint64_t totalAmount,
    std::int64_t acturallyAmount, bool isSuccess) {
  // Checked independently of the request: if the status turns to 2 between the two, the result is
  // reported without a request before it.
  if (sStatus.load() != kStatusReporting) return;
  UnionPlatformKit::shared().trackPayResult(kAccountType, userId, orderID, kPayChannel, merchantId,
                                            contentType, productId, productName, contentNumber,
                                            currency, totalAmount, acturallyAmount, isSuccess);
}

}  // namespace VeskDouyinUOP
