#include <atomic>

#include "VeskAPI/ConfigModel.h"
#include "platform/foundation/NeverDestroyed.h"

namespace VeskAPI {

namespace {
// Never destroyed: the configuration is read on any thread, also while the process exits.
std::shared_ptr<ConfigModel>& slot() {
  static VeskPlatform::NeverDestroyed<std::shared_ptr<ConfigModel>> model;
  return *model;
}
}  // namespace

std::shared_ptr<ConfigModel> configModel() { return std::atomic_load(&slot()); }

void setConfigModel(std::shared_ptr<ConfigModel> model) {
  std::atomic_store(&slot(), std::move(model));
}

}  // namespace VeskAPI
