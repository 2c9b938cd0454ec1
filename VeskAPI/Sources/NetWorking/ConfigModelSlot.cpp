#include <atomic>

#include "VeskAPI/ConfigModel.h"

namespace VeskAPI {

namespace {
std::shared_ptr<ConfigModel>& slot() {
  static std::shared_ptr<ConfigModel> model;
  return model;
}
}  // namespace

std::shared_ptr<ConfigModel> configModel() { return std::atomic_load(&slot()); }

void setConfigModel(std::shared_ptr<ConfigModel> model) {
  std::atomic_store(&slot(), std::move(model));
}

}  // namespace VeskAPI
