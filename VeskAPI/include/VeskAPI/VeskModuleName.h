#pragma once

#include <optional>
#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The plug-in module kinds. Each one's raw value is the class name under which the module's entry
// class is registered, "<framework>.<class>".
enum class VeskModuleName {
  facebookLogin,  // "VeskFacebookLogin.FacebookLoginManager"
  naverLogin,     // "VeskNaverLogin.NaverLoginManager"
  lineLogin,      // "VeskLineLogin.LineLoginManager"
  share,          // "VeskShare.ShareManager"
  reyun,          // "VeskReyun.ReyunManager"
  pondo,          // "VeskPondo.PondoSDKManager"
  douyinUOP,      // "VeskDouyinUOP.DouyinUOPManager"
  bdaSignal,      // "VeskBDASignal.BDASignal"
  solarEngine,    // "VeskSolarEngine.SolarEngine"
  douyinOS,       // "VeskDouyinOSDK.DouyinOSDKManager"
};

VESKAPI_EXPORT const char* rawValue(VeskModuleName kind);
// The kind whose raw value is exactly `raw`; nothing for any other text.
VESKAPI_EXPORT std::optional<VeskModuleName> veskModuleNameFromRaw(const std::string& raw);
// The part of the raw value before the ".", for example "VeskShare"; used in log texts and in the
// file name of the module's library.
VESKAPI_EXPORT std::string frameworkName(VeskModuleName kind);

}  // namespace VeskAPI
