#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/AuthModel.h"
#include "VeskAPI/ModuleRegistry.h"
#include "VeskAPI/ShareModel.h"
#include "VeskAPI/VeskError.h"
#include "VeskAPI/VeskExport.h"
#include "VeskAPI/VeskModuleName.h"
#include "VeskAPI/VeskShareType.h"
#include "VeskPlatform/foundation/URL.h"
#include "VeskPlatform/uikit/UIApplication.h"

namespace VeskAPI {

// The one answer of a login or share module: a VeskCode result code, an optional message, an
// optional error and, for a sign-in, the record of the signed-in account.
using ModuleCompletion =
    std::function<void(std::int64_t code, std::optional<std::string> message,
                       std::optional<VeskError> error, std::shared_ptr<AuthModel> auth)>;

// Base class of every plug-in module's entry class, and the router through which the core and
// the game reach the modules.
//
// The static operations are the router: each finds the module of its kind and calls that
// module's handle... override with the same arguments. A module is found by its kind's class name
// (VeskModuleName) in the ModuleRegistry; when the name is not registered the core loads the
// module's library by its fixed file name "lib<framework>.so" (next to libVeskAPI.so, then in the
// app bundle's Frameworks/ folder) and looks again. Each kind is looked up once per process, also
// from concurrent first callers; a missing module (absent, or registered under its name but not a
// RouterManager) is logged once and every operation routed to it does nothing, except that a
// login or share routed to it still answers once: LoginFailed (or ShareFailed) naming the missing
// module's library.
//
// A module derives from this class, overrides the handle... operations through which the core
// reaches it, and registers itself with a ModuleRegistrar. The one object the registered factory
// makes serves every call. The base handle... operations do nothing. Everything runs synchronously
// on the caller's thread.
class VESKAPI_EXPORT RouterManager : public RegisteredClass {
 public:
  RouterManager() = default;
  ~RouterManager() override;

  // Routed to the facebookLogin, naverLogin and lineLogin modules.
  static void facebookLogin(ModuleCompletion complete);
  static void naverLogin(ModuleCompletion complete);
  static void lineLogin(ModuleCompletion complete);
  // Starts a module with its settings (an object of text keys; values of any kind or null). The
  // kinds facebookLogin, share and bdaSignal are refused with an error log; the settings are never
  // logged.
  static void initThirdPart(VeskModuleName kind, const nlohmann::json& settings,
                            const std::string& thinkingDistinctId);
  // Routed to the share module.
  static void shareWith(VeskShareType type, std::shared_ptr<ShareModel> model,
                        ModuleCompletion complete);
  // The game's launch: the facebookLogin, douyinUOP and bdaSignal modules, in this order.
  static void application(VeskPlatform::UIApplication& application,
                          const std::optional<nlohmann::json>& launchOptions);
  // An address opened in the game: the naverLogin, lineLogin, facebookLogin and bdaSignal modules,
  // in this order. Nobody reports whether the address was handled.
  static void application(VeskPlatform::UIApplication& application, const VeskPlatform::URL& url,
                          const nlohmann::json& options);

  // The module of `kind`, or nothing when it is missing (looked up at the first use of the kind).
  static std::shared_ptr<RouterManager> moduleClass(VeskModuleName kind);

 protected:
  // Overrides take their arguments as the router hands them over (a module may keep the
  // completion or the model); the base bodies ignore them.
  // NOLINTBEGIN(performance-unnecessary-value-param)
  virtual void handleFacebookLogin(ModuleCompletion /*complete*/) {}
  virtual void handleInitThirdPart(VeskModuleName /*kind*/, const nlohmann::json& /*settings*/,
                                   const std::string& /*thinkingDistinctId*/) {}
  virtual void handleNaverLogin(ModuleCompletion /*complete*/) {}
  virtual void handleLineLogin(ModuleCompletion /*complete*/) {}
  virtual void handleShareWith(VeskShareType /*type*/, std::shared_ptr<ShareModel> /*model*/,
                               ModuleCompletion /*complete*/) {}
  virtual void handleDidFinishLaunching(VeskPlatform::UIApplication& /*application*/,
                                        const std::optional<nlohmann::json>& /*launchOptions*/) {}
  virtual void handleOpenURL(VeskPlatform::UIApplication& /*application*/,
                             const VeskPlatform::URL& /*url*/, const nlohmann::json& /*options*/) {}
  // NOLINTEND(performance-unnecessary-value-param)
};

}  // namespace VeskAPI
