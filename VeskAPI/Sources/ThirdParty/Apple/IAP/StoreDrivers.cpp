#include "ThirdParty/Apple/IAP/StoreDrivers.h"

#include "ThirdParty/Apple/IAP/IAPManager.h"
#include "ThirdParty/Apple/IAP/StoreKit2.h"

namespace VeskAPI {

std::shared_ptr<IAPProtocol> makeStoreDriver(bool asynchronous, StoreKitDelegate* delegate) {
  if (asynchronous) return StoreKit2::make(delegate);
  return IAPManager::make(delegate);
}

}  // namespace VeskAPI
