#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/kits/OSDKKit.h"

namespace VeskDouyinOSDK {

// The module's contact with the OSDK's manager and data link. Class operations pass what they are
// given on unchanged; the one shared instance is the data link's delegate and writes each report
// outcome it is told of to the system log.
class DouyinOSDKWrapper : public VeskPlatform::OSDKKit::DataLinkDelegate {
 public:
  using StartCompletion = VeskPlatform::OSDKKit::StartCompletion;

  // The shared instance, made on the first call (also from concurrent first callers).
  static std::shared_ptr<DouyinOSDKWrapper> getInstance();

  // Sets the OSDK up from its configuration file and makes the shared instance the data link's
  // delegate.
  static void setupWithConfigFilePath(const std::string& path);
  static void startOSDKWithCompletion(StartCompletion completion);
  static void startOSDKWithConfig(const nlohmann::json& extra, StartCompletion completion);
  static bool isStarted();

  // Data-link reports; each returns the data link's answer.
  static bool onGameActive();
  static bool onAccountRegister(const std::string& accountId);
  static bool onAccountLogin(const std::string& accountId, std::int64_t lastLoginTime);
  static bool onRoleLogin(const std::string& accountId, const std::string& gameRoleID,
                          std::int64_t lastRoleLoginTime);
  static bool onPay(const std::string& accountId, const std::string& gameRoleID,
                    const std::string& gameOrderID, std::int64_t totalAmount,
                    const std::string& productID, const std::string& productName,
                    const std::string& productDesc);

  // The data link's report outcome, on the data link's thread.
  void onDataLinkReportEvent(const std::string& eventName, std::int64_t code,
                             const std::string& message) override;
};

}  // namespace VeskDouyinOSDK
