#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "DavarData/DavarDataExport.h"
#include "DavarData/QjDataBuyInfo.h"
#include "DavarData/QjDataRoleInfo.h"
#include "DavarData/QjPushData.h"

namespace DavarData {

// The publisher's reporting client. It has no instances: every operation is a static member
// function and the state (identity, session, stored role fields, the collector) is process-wide,
// guarded by one lock, so operations may be called from any thread.
//
// A game (or the VeskPondo module) starts it once with startStatistic, then reports; each report
// operation checks its arguments, updates the client's state and hands one message to the send
// step, which drops it when the stored report strategy excludes it or the client has not started,
// and otherwise gives it to the collector (off the caller's thread from there on). Failures are log
// lines only; nothing is returned to the caller.
//
// Texts passed as std::nullopt are absent: their field is left out of the message. A dictionary
// argument ("other") is a JSON object of text keys; null means absent.
//
// App-bundle settings (Info.plist): "davar_channelid" (channel, when the start gives none),
// "davar_sdkAppid" (app id; else "davarAppId" of the bundle resource "davar_<channel>_info.plist"),
// "QjDataUrl" (upload server), "davarStrategyUrl" (report-strategy server of ordinary channels; no
// strategy requests without it) and "davarStrategyLocalUrl" (that of the on-device channels
// "rez_aduzirer", "vaz_ozeridiVuduv" and "zid_aduruzoziRezad", which ask a server on this device,
// "http://127.0.0.1:7071" by default). A strategy address must be https, or plain http to this
// device's loopback host.
//
// Periodic work runs on the main queue (VeskPlatform::MainQueue) timed by the current clock: the
// report-strategy refresh every 300 s from the start, the heartbeat every 300 s from the first
// role login. The network-delay measurement runs on a thread of its own. shutdown() stops and
// joins all of it.
class DAVAR_DATA_EXPORT SdkBiClient {
 public:
  using Text = std::optional<std::string>;
  using Message = nlohmann::json;  // a JSON object with text keys
  using RoleInfo = std::shared_ptr<QjDataRoleInfo>;

  SdkBiClient() = delete;

  // --- Start and sessions -----------------------------------------------------------------------

  // Starts the client once per process: channel (the given one unless absent, empty or "null",
  // else the app-bundle setting "davar_channelid"), app id (app-bundle settings), device id, the
  // collector and its threads, the "device.connect" message, the strategy refresh. Later calls
  // only take the version texts other["sdkVersion"] and other["qjVersion"]. Without an app id or a
  // channel nothing starts and a later call may try again.
  static void startStatistic(const Text& channel, const nlohmann::json& other);
  // Deprecated entry: logs and does nothing.
  static void start(const Text& appId, const Text& appKey, const Text& channelId,
                    const Text& deviceId, const Text& serverId, const Text& serverName,
                    const nlohmann::json& other);
  // The game went to the background: heartbeats stop until onResume.
  static void onPause(const nlohmann::json& ignored = nullptr);
  // The game came back: heartbeats resume; after a pause of 30 s or more a new session begins.
  static void onResume(const nlohmann::json& ignored = nullptr);

  // --- Report operations ------------------------------------------------------------------------

  // A new session, the account id and token (each kept when empty), "account.login".
  static void accountLogin(const Text& accountId, const Text& tokenId, const nlohmann::json& other);
  // "role.login"; the record becomes the stored role; the first one starts the heartbeat.
  static void roleLoginWithRoleInfo(const RoleInfo& roleInfo, const nlohmann::json& other);
  static void roleRechargeWithRechargeChannel(const Text& rechargeChannel, const Text& currency,
                                              const Text& money, const Text& gold,
                                              const Text& bindingGold);
  static void payFinish(const std::shared_ptr<QjDataBuyInfo>& buyInfo);
  static void roleLevelUpWithRoleInfo(const RoleInfo& roleInfo);
  static void onFunCodeUse(const RoleInfo& roleInfo, const Text& funCode, const Text& funCodeDesc,
                           const Text& funCodeType, const Text& funCodeBatchId,
                           const Text& funCodeScope);
  // Missions: a success or failure reports the seconds since the begin of the same mission id.
  static void missionBeginWithRoleInfo(const RoleInfo& roleInfo, const Text& missionId,
                                       const Text& missionName, std::int32_t doMissionTimes,
                                       std::int32_t roleCurrentPower,
                                       const nlohmann::json& customParams);
  static void missionSuccessWithRoleInfo(const RoleInfo& roleInfo, const Text& missionId,
                                         const Text& missionName, std::int32_t doMissionTimes,
                                         std::int32_t roleCurrentPower,
                                         const nlohmann::json& customParams);
  static void missionFailWithRoleInfo(const RoleInfo& roleInfo, const Text& missionId,
                                      const Text& missionName, std::int32_t doMissionTimes,
                                      std::int32_t roleCurrentPower,
                                      const nlohmann::json& customParams);
  // Pings `host` on a thread of its own and reports the delay measured ("network.delay") from
  // there.
  static void networkdelay(const Text& host);
  // Custom events ("custom.event").
  static void onTimeCost(const Text& eventId, const Text& eventDesc, std::int64_t costMills);
  static void onCategoryState(const Text& eventId, const Text& eventDesc, const Text& eventVal);
  static void onStep(const Text& step, const Text& categoryId, const Text& categoryName,
                     const Text& stepNoDesc);
  static void onEvent(const Text& eventId, const Text& eventVal, const Text& eventDesc,
                      const Text& content);
  static void onEvent(const Text& eventId, const Text& eventDesc, const Text& content);
  // Virtual currency; refused until a stored role record has a uid.
  static void virtualCurrencyPurchaseWithGold(const Text& gold, const Text& gameTradeNo,
                                              const Text& currencyName, const Text& currencyTotal);
  static void virtualCurrencyRewardWithGold(const Text& gold, const Text& gameTradeNo,
                                            const Text& gainChannel, const Text& currencyName,
                                            const Text& currencyTotal, const Text& gainChannelType);
  static void virtualCurrencyConsumeWithGold(const Text& gold, const Text& itemName,
                                             const Text& currencyName, const Text& currencyTotal,
                                             const Text& itemNum, const Text& itemType);
  static void pushEventWithPushInfo(const std::shared_ptr<QjPushData>& pushInfo);
  static void pushEventWithEventId(const Text& eventId, const Text& pushTaskId);

  // --- Upload header attributes -----------------------------------------------------------------

  // Sets an attribute of every later upload header (absent value: removes it). Nothing happens
  // before the start.
  static void addCommonAttribute(const std::string& key, const Text& value);
  static void setIDFA(const Text& value);

  // --- Message building and the send step -------------------------------------------------------

  // The envelope: "ext" (when given), "timestamp" (local time with milliseconds), "msgType",
  // "idfv", "msgId" (a new UUID), "onlineSessionId" and "qjAuthToken" (once known).
  static Message createMsg(const std::string& msgType, const Text& ext);
  // Stores the record's non-empty fields as the client's role fields (the message is not touched).
  static void prepareMsg(Message& msg, const RoleInfo& roleInfo);
  // Adds the stored role fields and "gameTradeNo" of the purchase.
  static void prepareMsg(Message& msg, const std::shared_ptr<QjDataBuyInfo>& buyInfo);
  // Adds the four push fields.
  static void prepareMsg(Message& msg, const std::shared_ptr<QjPushData>& pushInfo);
  // Adds the stored role fields ("accountId", "roleId", ... "ext").
  static void setMsgWithGloableRoleInfo(Message& msg);
  static Message prepareForMissionWithRoleInfo(const RoleInfo& roleInfo, const Text& missionId,
                                               const Text& missionName);
  static Message prepareForMissionWithRoleInfo(const RoleInfo& roleInfo, const Text& missionId,
                                               const Text& missionName, std::int32_t missionTimes,
                                               std::int32_t roleCurrentPower);
  // The send step: the strategy filter, then the collector.
  static void sendMessage(const Message& msg);

  // --- Report strategy and heartbeat (main queue) -----------------------------------------------

  static void getReportStrategy();         // one request now, then again every 300 s
  static void getReportStrategyOneTime();  // one request
  static void sendHeart();                 // one tick now, then again every 300 s
  static void sendHeartOneTime();          // one "device.heartbeat" when a role id is known

  // --- Process end ------------------------------------------------------------------------------

  // Stops everything the client runs: cancels the strategy and heartbeat timers, stops and joins
  // the ping's thread and the collector's and sender's threads, and forgets all state, so the
  // client is as at process start. For the host's orderly exit, before the process ends; any
  // thread but a thread of the client itself.
  static void shutdown();
};

}  // namespace DavarData
