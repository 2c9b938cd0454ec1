#pragma once

#include <functional>
#include <memory>
#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The root of every class a library can make findable by name. Module entry classes derive from
// it through RouterManager; a class registered under a module's name that is not a RouterManager
// is found but not used.
class VESKAPI_EXPORT RegisteredClass {
 public:
  virtual ~RegisteredClass();
};

// The core's table of classes by name, filled by libraries as they are loaded (see
// ModuleRegistrar). The core's module binding is its reader. Thread-safe.
class VESKAPI_EXPORT ModuleRegistry {
 public:
  using Factory = std::function<std::shared_ptr<RegisteredClass>()>;

  ModuleRegistry() = delete;

  // Registers `factory` under `className`. The first registration of a name stands; a later one
  // changes nothing and gives false.
  static bool registerClass(const std::string& className, Factory factory);
  // An object of the class registered under `className` (made by its factory), or nothing when no
  // class of that name is registered.
  static std::shared_ptr<RegisteredClass> make(const std::string& className);
};

// A plug-in library registers its entry class with one static object of this type, so the class is
// findable as soon as the library is loaded:
//   static const VeskAPI::ModuleRegistrar<ShareManager> registrar("VeskShare.ShareManager");
// The library must stay loaded for the rest of the process (the core keeps what the factory made).
// A registration that cannot be made (out of memory) leaves the module missing, which the core
// logs at its first use, instead of ending the process while the library loads.
template <class T>
class ModuleRegistrar {
 public:
  explicit ModuleRegistrar(const char* className) noexcept {
    try {
      ModuleRegistry::registerClass(className, [] { return std::make_shared<T>(); });
    } catch (...) {
    }
  }
};

}  // namespace VeskAPI
