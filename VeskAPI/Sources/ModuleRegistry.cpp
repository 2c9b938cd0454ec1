#include "VeskAPI/ModuleRegistry.h"

#include <map>
#include <mutex>

namespace VeskAPI {

namespace {

struct Table {
  std::mutex mutex;
  std::map<std::string, ModuleRegistry::Factory> factories;
};

// Never destroyed: libraries may register (or the core look up) while the process exits.
Table& table() {
  static Table* instance = new Table;
  return *instance;
}

}  // namespace

RegisteredClass::~RegisteredClass() = default;

bool ModuleRegistry::registerClass(const std::string& className, Factory factory) {
  if (!factory) return false;
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.factories.emplace(className, std::move(factory)).second;
}

std::shared_ptr<RegisteredClass> ModuleRegistry::make(const std::string& className) {
  Factory factory;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.factories.find(className);
    if (it == t.factories.end()) return nullptr;
    factory = it->second;
  }
  // Outside the lock: a factory may itself register or look up classes.
  return factory();
}

}  // namespace VeskAPI
