// A host that opens the shared core itself, with dlopen(RTLD_LOCAL), as a game engine opens a
// native plug-in, instead of linking it. The core's module lookup must still load the plug-in
// modules: they bind to the core, the platform layer and the partner kits that the process holds.
//
//   VeskLocalHost <path of the shared core>
//
// Exits 0 when every module built beside the core is found, 1 naming those that are not, 2 when
// the core cannot be opened.
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "VeskAPI/RouterManager.h"
#include "VeskAPI/VeskModuleName.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* core = ::dlopen(argv[1], RTLD_LAZY | RTLD_LOCAL);
  if (core == nullptr) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 2;
  }
  using ModuleClass = std::shared_ptr<VeskAPI::RouterManager> (*)(VeskAPI::VeskModuleName);
  const auto moduleClass = reinterpret_cast<ModuleClass>(
      ::dlsym(core, "_ZN7VeskAPI13RouterManager11moduleClassENS_14VeskModuleNameE"));
  if (moduleClass == nullptr) {
    std::fprintf(stderr, "the core exports no module lookup\n");
    return 2;
  }
  using Kind = VeskAPI::VeskModuleName;
  int status = 0;
  for (const auto& [kind, name] :
       {std::pair{Kind::naverLogin, "naverLogin"}, std::pair{Kind::share, "share"},
        std::pair{Kind::reyun, "reyun"}, std::pair{Kind::pondo, "pondo"},
        std::pair{Kind::douyinUOP, "douyinUOP"}, std::pair{Kind::bdaSignal, "bdaSignal"},
        std::pair{Kind::solarEngine, "solarEngine"}, std::pair{Kind::douyinOS, "douyinOS"}}) {
    if (moduleClass(kind) == nullptr) {
      std::fprintf(stderr, "module not found: %s\n", name);
      status = 1;
    }
  }
  return status;
}
