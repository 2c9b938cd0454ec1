#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "ThirdParty/Apple/IAP/IAPProtocol.h"

namespace VeskAPI {

// What both pay services share when they choose and talk to their store driver. Internal to the
// core; not part of the public headers.

// Whether the system version (VeskPlatform::Device) is 15.4.1 or later, where the asynchronous
// store interface is used. Missing parts count as 0; a text that does not start with a number is
// too old.
bool systemHasAsyncStore();

// The driver a pay service keeps: made by makeStoreDriver unless a test installed a factory.
using StoreDriverFactory =
    std::function<std::shared_ptr<IAPProtocol>(bool asynchronous, StoreKitDelegate* delegate)>;
std::shared_ptr<IAPProtocol> makePayServiceStoreDriver(bool asynchronous,
                                                       StoreKitDelegate* delegate);
// Test seam: later initStoreKit calls of both pay services use `factory` (an empty one restores
// makeStoreDriver). Set before the start-up.
void setStoreDriverFactoryForTesting(StoreDriverFactory factory);

// Runs `task` on the main queue: at once when called there, else posted. Store reports arrive on
// the store's threads; the pay services keep their state on the main queue only.
void onPayServiceQueue(std::function<void()> task);

// The text a player reads for a store failure status.
std::string storeFailureText(IAPFailureStatus status);

// The store redelivers a transaction it could not verify at every start and on every update; the
// game hears of each such transaction once per process. Main queue only.
class UnverifiedUpdates {
 public:
  // False when `context` is an unverified update whose transaction was reported before.
  bool firstReport(IAPFailureStatus status, const StoreReportContext& context);

 private:
  std::set<std::string> reported_;
};

}  // namespace VeskAPI
