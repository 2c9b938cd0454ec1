#include "VeskAPI/RouterManager.h"

#include <dlfcn.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <vector>

#include "VeskAPI/VeskCode.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/Bundle.h"

namespace VeskAPI {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKindCount = 10;

// One per module kind: looked up once, then the module or nothing for the rest of the process.
struct Cell {
  std::once_flag once;
  std::shared_ptr<RouterManager> module;
};

// Never destroyed: the modules are code of libraries that stay loaded, and exit handlers may
// still route to them.
std::array<Cell, kKindCount>& cells() {
  static auto* instance = new std::array<Cell, kKindCount>;
  return *instance;
}

// An object of this library, to ask the loader where the library lives.
const char kCoreMarker = 0;

// The file of the library holding the core (libVeskAPI.so), as the loader opened it, when it
// knows it.
std::optional<std::string> coreLibraryFile() {
  Dl_info info{};
  if (dladdr(&kCoreMarker, &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
  return std::string(info.dli_fname);
}

// The folder of that library.
std::optional<fs::path> coreLibraryFolder() {
  const auto file = coreLibraryFile();
  if (!file) return std::nullopt;
  fs::path folder = fs::path(*file).parent_path();
  if (folder.empty()) return std::nullopt;
  return folder;
}

// A module library names none of the SDK's libraries as its dependencies: the loader binds its
// symbols to the core, the platform layer and the partner kits already in the process, through
// the process's global scope. They are there when the game links the core. A host that opened the
// core itself with RTLD_LOCAL (a plug-in of a game engine, say) has the core and what it depends
// on made global here, once, before the first module loads.
void makeTheCoreVisibleToModules() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The symbol through which a module registers its class, looked up by the name the loader
    // knows it by, in the global scope itself (the main program's handle): RTLD_DEFAULT would
    // also search the core's own scope, and find it.
    Dl_info registration{};
    if (dladdr(reinterpret_cast<void*>(&ModuleRegistry::registerClass), &registration) != 0 &&
        registration.dli_sname != nullptr) {
      void* global = dlopen(nullptr, RTLD_LAZY);
      if (global != nullptr && dlsym(global, registration.dli_sname) != nullptr) return;
    }
    const auto core = coreLibraryFile();
    if (!core) return;
    if (dlopen(core->c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_GLOBAL) == nullptr) {
      dlerror();  // NOLINT(concurrency-mt-unsafe)
    }
  });
}

// Loads the module library from the first place that holds it: next to the core, then the app
// bundle's Frameworks/ folder; in each, by its run-time name "lib<framework>.so.<major>" (all that
// a game ships), then by its link name "lib<framework>.so". Only these fixed paths are tried, so the
// loader never searches for the name. A loaded module library stays loaded for the process.
void loadModuleLibrary(const std::string& framework) {
  const std::string linkName = "lib" + framework + ".so";
  const std::string runTimeName = linkName + "." VESK_LIBRARY_MAJOR_VERSION;
  std::vector<fs::path> folders;
  if (auto folder = coreLibraryFolder()) folders.push_back(*folder);
  if (auto bundle = VeskPlatform::Bundle::main()) {
    folders.push_back(fs::path(bundle->bundlePath()) / "Frameworks");
  }
  std::vector<fs::path> candidates;
  for (const auto& folder : folders) {
    candidates.push_back(folder / runTimeName);
    candidates.push_back(folder / linkName);
  }
  for (const auto& path : candidates) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    makeTheCoreVisibleToModules();
    // Bound as it loads (RTLD_NOW): a library that misses a symbol is refused here, before its
    // module registers, and the module counts as missing; bound lazily, it would load and end the
    // process at the first call of that symbol. Binding adds little to a load, whose cost is the
    // mapping of its pages.
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr) return;
    // Not a loadable library: clear the loader's (per-thread) error and try the next place.
    dlerror();  // NOLINT(concurrency-mt-unsafe)
  }
}

// The text of the lookup failure, naming the module's library.
std::string missingModuleText(VeskModuleName kind) { return frameworkName(kind) + " 模块加载失败"; }

// The module registered under the kind's class name, loading its library when the name is not
// registered yet. A class of that name that is not a RouterManager counts as missing.
std::shared_ptr<RouterManager> reflect(VeskModuleName kind) {
  const std::string className = rawValue(kind);
  auto found = ModuleRegistry::make(className);
  if (!found) {
    loadModuleLibrary(frameworkName(kind));
    found = ModuleRegistry::make(className);
  }
  if (auto module = std::dynamic_pointer_cast<RouterManager>(found)) return module;
  VeskAPI::error(VeskLogger::defaultLogger(), missingModuleText(kind), nullptr, std::nullopt,
                 __builtin_FILE(), "reflect(_:)");
  return nullptr;
}

// A sign-in routed to a missing module still gets its one answer: a login failure naming the
// module, synchronously like a module's own answer.
void answerMissingLogin(VeskModuleName kind, const ModuleCompletion& complete) {
  if (complete) complete(VeskCode::LoginFailed, missingModuleText(kind), std::nullopt, nullptr);
}

}  // namespace

RouterManager::~RouterManager() = default;

std::shared_ptr<RouterManager> RouterManager::moduleClass(VeskModuleName kind) {
  const auto index = static_cast<std::size_t>(kind);
  if (index >= kKindCount) return nullptr;
  Cell& cell = cells()[index];
  std::call_once(cell.once, [&cell, kind] { cell.module = reflect(kind); });
  return cell.module;
}

void RouterManager::facebookLogin(ModuleCompletion complete) {
  if (auto module = moduleClass(VeskModuleName::facebookLogin)) {
    module->handleFacebookLogin(std::move(complete));
  } else {
    answerMissingLogin(VeskModuleName::facebookLogin, complete);
  }
}

void RouterManager::naverLogin(ModuleCompletion complete) {
  if (auto module = moduleClass(VeskModuleName::naverLogin)) {
    module->handleNaverLogin(std::move(complete));
  } else {
    answerMissingLogin(VeskModuleName::naverLogin, complete);
  }
}

void RouterManager::lineLogin(ModuleCompletion complete) {
  if (auto module = moduleClass(VeskModuleName::lineLogin)) {
    module->handleLineLogin(std::move(complete));
  } else {
    answerMissingLogin(VeskModuleName::lineLogin, complete);
  }
}

void RouterManager::initThirdPart(VeskModuleName kind, const nlohmann::json& settings,
                                  const std::string& thinkingDistinctId) {
  switch (kind) {
    case VeskModuleName::facebookLogin:
    case VeskModuleName::share:
    case VeskModuleName::bdaSignal:
      // These modules are not started through settings; nothing is looked up.
      VeskAPI::error(VeskLogger::defaultLogger(), "错误的模块初始化",
                     {{"module-name", frameworkName(kind)}}, std::nullopt, __builtin_FILE(),
                     "initThirdPart(_:_:thinkingDistinctId:)");
      return;
    default:
      break;
  }
  if (auto module = moduleClass(kind)) {
    module->handleInitThirdPart(kind, settings, thinkingDistinctId);
  }
}

void RouterManager::shareWith(VeskShareType type, std::shared_ptr<ShareModel> model,
                              ModuleCompletion complete) {
  if (auto module = moduleClass(VeskModuleName::share)) {
    module->handleShareWith(type, std::move(model), std::move(complete));
  } else if (complete) {
    complete(VeskCode::ShareFailed, std::string("分享失败"),
             VeskError{VeskCode::Null, missingModuleText(VeskModuleName::share)}, nullptr);
  }
}

void RouterManager::application(VeskPlatform::UIApplication& application,
                                const std::optional<nlohmann::json>& launchOptions) {
  for (const auto kind :
       {VeskModuleName::facebookLogin, VeskModuleName::douyinUOP, VeskModuleName::bdaSignal}) {
    if (auto module = moduleClass(kind)) {
      module->handleDidFinishLaunching(application, launchOptions);
    }
  }
}

void RouterManager::application(VeskPlatform::UIApplication& application,
                                const VeskPlatform::URL& url, const nlohmann::json& options) {
  for (const auto kind : {VeskModuleName::naverLogin, VeskModuleName::lineLogin,
                          VeskModuleName::facebookLogin, VeskModuleName::bdaSignal}) {
    if (auto module = moduleClass(kind)) module->handleOpenURL(application, url, options);
  }
}

}  // namespace VeskAPI
