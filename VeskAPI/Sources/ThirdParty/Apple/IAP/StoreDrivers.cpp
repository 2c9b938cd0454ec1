#include "ThirdParty/Apple/IAP/StoreDrivers.h"

namespace VeskAPI {

// Placeholder until the store drivers are built: no driver, so a purchase ends in its failure
// callback.
std::shared_ptr<IAPProtocol> makeStoreDriver(bool /*asynchronous*/,
                                             StoreKitDelegate* /*delegate*/) {
  return nullptr;
}

}  // namespace VeskAPI
