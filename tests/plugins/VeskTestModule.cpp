// A plug-in module for the module-binding tests, built as a shared library named like a real
// plug-in's and loaded by the core from the app bundle. It registers one entry class under the
// class name given by VESK_TEST_MODULE_CLASS, overrides every operation, and reports each call it
// receives, with its arguments, to the test program's veskTestModuleReport (found at run time, so
// the library links nothing of the test). Login and share calls are answered at once. Built with
// VESK_TEST_MODULE_UNBOUND, its start also calls a function that no library defines, so the
// library cannot be bound: a loader that binds it lazily ends the process at that call.
#include <dlfcn.h>

#include <memory>
#include <string>

#include "VeskAPI/VeskAPI.h"

#ifndef VESK_TEST_MODULE_CLASS
#error "VESK_TEST_MODULE_CLASS names the class this test module registers"
#endif

#ifdef VESK_TEST_MODULE_UNBOUND
extern "C" void veskTestFunctionNoLibraryDefines();
#endif

namespace {

using VeskAPI::ModuleCompletion;

void report(nlohmann::json call) {
  call["module"] = VESK_TEST_MODULE_CLASS;
  using Report = void (*)(const char*);
  if (auto sink = reinterpret_cast<Report>(dlsym(RTLD_DEFAULT, "veskTestModuleReport"))) {
    sink(call.dump().c_str());
  }
}

// Answers a sign-in with a record that names this module, so the test sees whose answer it got.
void answerSignIn(const char* operation, const ModuleCompletion& complete) {
  report({{"op", operation}});
  auto auth = std::make_shared<VeskAPI::AuthModel>();
  auth->userID = VESK_TEST_MODULE_CLASS;
  auth->token = "token-of-" + std::string(operation);
  if (complete) complete(VeskAPI::VeskCode::Success, std::nullopt, std::nullopt, auth);
}

class TestModule : public VeskAPI::RouterManager {
 protected:
  void handleFacebookLogin(ModuleCompletion complete) override {
    answerSignIn("facebookLogin", complete);
  }
  void handleNaverLogin(ModuleCompletion complete) override {
    answerSignIn("naverLogin", complete);
  }
  void handleLineLogin(ModuleCompletion complete) override { answerSignIn("lineLogin", complete); }
  void handleInitThirdPart(VeskAPI::VeskModuleName kind, const nlohmann::json& settings,
                           const std::string& thinkingDistinctId) override {
#ifdef VESK_TEST_MODULE_UNBOUND
    veskTestFunctionNoLibraryDefines();
#endif
    report({{"op", "initThirdPart"},
            {"kind", VeskAPI::rawValue(kind)},
            {"settings", settings},
            {"thinkingDistinctId", thinkingDistinctId}});
  }
  void handleShareWith(VeskAPI::VeskShareType type, std::shared_ptr<VeskAPI::ShareModel> model,
                       ModuleCompletion complete) override {
    report({{"op", "shareWith"},
            {"type", static_cast<std::int64_t>(type)},
            {"shareTitle", model ? model->shareTitle : ""}});
    if (complete) {
      complete(VeskAPI::VeskCode::ShareFailed, "分享失败", VeskAPI::VeskError{7, "share broke"},
               nullptr);
    }
  }
  void handleDidFinishLaunching(VeskPlatform::UIApplication& application,
                                const std::optional<nlohmann::json>& launchOptions) override {
    report({{"op", "launch"},
            {"sharedApplication", &application == &VeskPlatform::UIApplication::shared()},
            {"launchOptions", launchOptions.value_or(nullptr)}});
  }
  void handleOpenURL(VeskPlatform::UIApplication& application, const VeskPlatform::URL& url,
                     const nlohmann::json& options) override {
    report({{"op", "openURL"},
            {"sharedApplication", &application == &VeskPlatform::UIApplication::shared()},
            {"url", url.absoluteString()},
            {"options", options}});
  }
};

const VeskAPI::ModuleRegistrar<TestModule> registrar(VESK_TEST_MODULE_CLASS);

}  // namespace
