#include "VeskAPI/DaduDIDCallBackDelegate.h"

#include <atomic>

namespace VeskAPI {

namespace {
std::shared_ptr<DaduDIDCallBackDelegate>& slot() {
  static std::shared_ptr<DaduDIDCallBackDelegate> delegate;
  return delegate;
}
}  // namespace

std::shared_ptr<DaduDIDCallBackDelegate> sdkDelegate() { return std::atomic_load(&slot()); }

void setSdkDelegate(std::shared_ptr<DaduDIDCallBackDelegate> delegate) {
  std::atomic_store(&slot(), std::move(delegate));
}

}  // namespace VeskAPI
