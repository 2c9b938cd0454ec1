#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/kits/VeskKitsExport.h"
#include "platform/kits/CarrierLoginKit.h"  // KitError

namespace VeskPlatform {

// The OSDK, headless: its manager (set-up from a configuration file, start, started state) and its
// data link (game, account, role and pay reports, and a delegate told of each report's outcome).
// Every call is recorded in the kit call log under "OSDK". A start keeps its completion until the
// host or test answers it with completeStart(), from any thread (the completion runs on the
// answering thread). Reports return what the host or test set with setReportResult() (true until
// then). Thread-safe.
class VESKKITS_EXPORT OSDKKit {
 public:
  static constexpr const char* kKitName = "OSDK";

  // Takes the OSDK's error, or none when the start succeeded.
  using StartCompletion = std::function<void(const std::optional<KitError>& error)>;

  // The data link's delegate: told of each report's outcome on the data link's thread.
  class DataLinkDelegate {
   public:
    virtual ~DataLinkDelegate() = default;
    virtual void onDataLinkReportEvent(const std::string& eventName, std::int64_t code,
                                       const std::string& message) = 0;
  };

  static OSDKKit& shared();

  // The manager (UOPManager sharedManager).
  void setupWithConfigFilePath(const std::string& path);
  void startOSDK(StartCompletion completion);
  // A start with extra values (UOPStartConfig extra).
  void startOSDK(const nlohmann::json& extra, StartCompletion completion);
  bool isStarted() const;

  // The data link (UOPDataLinkManager sharedInstance). The delegate is held weakly.
  void setDelegate(const std::shared_ptr<DataLinkDelegate>& delegate);
  bool onGameActive();
  bool onAccountRegister(const std::string& accountID);
  bool onAccountLogin(const std::string& accountID, std::int64_t lastLoginTime);
  bool onRoleLogin(const std::string& accountID, const std::string& gameRoleID,
                   std::int64_t lastRoleLoginTime);
  bool onPay(const std::string& accountID, const std::string& gameRoleID,
             const std::string& gameOrderID, std::int64_t totalAmount, const std::string& productID,
             const std::string& productName, const std::string& productDesc);

  // Host and test side.
  // Answers every start that waits, on the calling thread, in the order they were made; a start
  // without error marks the OSDK started. The number answered.
  int completeStart(const std::optional<KitError>& error = std::nullopt);
  int pendingStarts() const;
  std::optional<std::string> configFilePath() const;
  void setReportResult(bool result);
  // Tells the delegate of a report's outcome, on the calling thread; false without a delegate.
  bool fireDataLinkReportEvent(const std::string& eventName, std::int64_t code,
                               const std::string& message);
  void reset();

 private:
  OSDKKit() = default;
  bool report(const std::string& call, nlohmann::json args);

  mutable std::mutex mutex_;
  std::optional<std::string> configFilePath_;
  std::vector<StartCompletion> pending_;
  bool started_ = false;
  bool reportResult_ = true;
  std::weak_ptr<DataLinkDelegate> delegate_;
};

}  // namespace VeskPlatform
