#include "VeskAPI/UserAgent.h"

#include "NetWorking/API/UserAgentText.h"
#include "Support/InfoPlist.h"
#include "VeskAPI/UtilDevice.h"
#include "platform/foundation/NeverDestroyed.h"

namespace VeskAPI {

std::string makeUserAgent(const std::string& appId) {
  return "vesk-sdk-ios/2.6.18 (" + appId + ") app/" + InfoPlist::bundleIdentifier() + "/" +
         InfoPlist::appVersion() + " (" + Util::getAppDistro() + ") os/" + Util::getOSName() + "/" +
         Util::getOSVersion() + " (" + Util::getDeviceModelCode() + ")";
}

std::string UserAgent::get() {
  // Never destroyed: requests are made on any thread, also while the process exits.
  static const VeskPlatform::NeverDestroyed<const std::string> text(
      makeUserAgent(InfoPlist::appId()));
  return *text;
}

}  // namespace VeskAPI
