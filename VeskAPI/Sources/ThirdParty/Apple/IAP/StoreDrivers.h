#pragma once

#include <memory>

#include "ThirdParty/Apple/IAP/IAPProtocol.h"

namespace VeskAPI {

// Makes the store driver a pay service keeps for the process: the asynchronous-interface driver
// when `asynchronous`, else the transaction-observer driver. `delegate` (may be null) is not owned:
// the pay services live for the process.
std::shared_ptr<IAPProtocol> makeStoreDriver(bool asynchronous, StoreKitDelegate* delegate);

}  // namespace VeskAPI
