#include "VeskAPI/DaduDIDCallBackDelegate.h"

#include <atomic>

#include "platform/foundation/NeverDestroyed.h"

namespace VeskAPI {

namespace {
// Never destroyed: callbacks are sent from any thread, also while the process exits.
std::shared_ptr<DaduDIDCallBackDelegate>& slot() {
  static VeskPlatform::NeverDestroyed<std::shared_ptr<DaduDIDCallBackDelegate>> delegate;
  return *delegate;
}
}  // namespace

std::shared_ptr<DaduDIDCallBackDelegate> sdkDelegate() { return std::atomic_load(&slot()); }

void setSdkDelegate(std::shared_ptr<DaduDIDCallBackDelegate> delegate) {
  std::atomic_store(&slot(), std::move(delegate));
}

}  // namespace VeskAPI
