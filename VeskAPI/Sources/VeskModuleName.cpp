/*
 * Translates module kinds to class names of the form "framework.class" and back, and cuts out the
 * framework part. All three functions rest on the one constant table, so a kind is added there.
 */
#include "VeskAPI/VeskModuleName.h"

#include <utility>

namespace VeskAPI {

namespace {

// Every kind with its class name, in declaration order.
constexpr std::pair<VeskModuleName, const char*> kClassNames[] = {
    {VeskModuleName::facebookLogin, "VeskFacebookLogin.FacebookLoginManager"},
    {VeskModuleName::naverLogin, "VeskNaverLogin.NaverLoginManager"},
    {VeskModuleName::lineLogin, "VeskLineLogin.LineLoginManager"},
    {VeskModuleName::share, "VeskShare.ShareManager"},
    {VeskModuleName::reyun, "VeskReyun.ReyunManager"},
    {VeskModuleName::pondo, "VeskPondo.PondoSDKManager"},
    {VeskModuleName::douyinUOP, "VeskDouyinUOP.DouyinUOPManager"},
    {VeskModuleName::bdaSignal, "VeskBDASignal.BDASignal"},
    {VeskModuleName::solarEngine, "VeskSolarEngine.SolarEngine"},
    {VeskModuleName::douyinOS, "VeskDouyinOSDK.DouyinOSDKManager"},
};

}  // namespace

const char* rawValue(VeskModuleName kind) {
  for (const auto& [candidate, name] : kClassNames) {
    if (candidate == kind) return name;
  }
  // Reached only by a kind without a table row.
  return "";
}

std::optional<VeskModuleName> veskModuleNameFromRaw(const std::string& raw) {
  for (const auto& [kind, name] : kClassNames) {
    // Compares the whole text, case included; "VeskShare" alone finds nothing.
    if (raw == name) return kind;
  }
  return std::nullopt;
}

std::string frameworkName(VeskModuleName kind) {
  const std::string name = rawValue(kind);
  // For "VeskShare.ShareManager" the dot is at index 9, which leaves "VeskShare". Without a dot,
  // find gives npos and the whole name is returned, so an empty name stays empty.
  return name.substr(0, name.find('.'));
}

}  // namespace VeskAPI
