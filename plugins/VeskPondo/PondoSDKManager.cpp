#include "PondoSDKManager.h"

#include <mutex>

#include "DavarData/SdkBiClient.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/Version.h"
#include "VeskAPI/VeskLogger.h"
#include "VeskPondo/PondoOptions.h"

namespace VeskPondo {

namespace {

// The version of the reporting protocol this module speaks, reported with the SDK's own.
constexpr const char* kQjVersion = "3.1.6";

const VeskPlatform::Logger& logger() { return VeskAPI::VeskLogger::tracking(); }

}  // namespace

static const VeskAPI::ModuleRegistrar<PondoSDKManager> registrar("VeskPondo.PondoSDKManager");

void PondoSDKManager::handleInitThirdPart(VeskAPI::VeskModuleName /*kind*/,
                                          const nlohmann::json& settings,
                                          const std::string& /*thinkingDistinctId*/) {
  const PondoOptions options(settings);
  const nlohmann::json other = {{"sdkVersion", VeskAPI::Version::SDKVersion},
                                {"qjVersion", kQjVersion}};
  // Also with an empty channel: the client then takes its app-bundle setting.
  DavarData::SdkBiClient::startStatistic(options.channelName, other);
  // One subscription per process however often the host starts the module, so that no entry is
  // reported twice (the client itself starts only once).
  static std::once_flag once;
  std::call_once(once, [] {
    VeskAPI::EventDispatcher::shared().registerHandler<VeskAPI::EnterGameEvent>(
        &PondoSDKManager::onEnterGame);
  });
}

void PondoSDKManager::onEnterGame(const std::shared_ptr<VeskAPI::EnterGameEvent>& e) {
  auto role = makeRoleInfo(e->roleInfo);
  const std::string uid = e->roleInfo ? e->roleInfo->uid : std::string();
  // The login token is never logged.
  VeskAPI::info(logger(), "onEnterGame", {{"uid", uid}});
  // The account login comes first: it opens a new reporting session and sets the account id that
  // the role login's message carries. In the Global flavour the event's user is the empty record,
  // so the token is empty and the client keeps the one it had.
  DavarData::SdkBiClient::accountLogin(uid, e->user->token(), nlohmann::json::object());
  DavarData::SdkBiClient::roleLoginWithRoleInfo(role, nlohmann::json::object());
}

std::shared_ptr<DavarData::QjDataRoleInfo> PondoSDKManager::makeRoleInfo(
    const std::shared_ptr<VeskAPI::RoleInfo>& role) {
  auto info = std::make_shared<DavarData::QjDataRoleInfo>();
  const VeskAPI::RoleInfo none;
  const VeskAPI::RoleInfo& from = role ? *role : none;
  info->setUid(from.uid);
  info->setRoleId(from.roleId);
  info->setRoleType(from.roleType);
  info->setRoleLevel(from.roleLevel);
  info->setRoleVipLevel(from.roleVipLevel);
  info->setServerId(from.serverId);
  info->setZoneId(from.zoneId);
  info->setRoleName(from.roleName);
  info->setServerName(from.serverName);
  info->setZoneName(from.zoneName);
  info->setPartyName(from.partyName);
  info->setGender(from.gender);
  info->setBalance(from.balance);
  info->setAgeInGame(from.ageInGame);
  info->setAccountAgeInGame(from.accountAgeInGame);
  info->setRoleFigure(from.roleFigure);
  info->setExt(from.ext);
  return info;
}

}  // namespace VeskPondo
