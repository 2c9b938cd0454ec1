// The report operations of the reporting client: each checks its arguments, updates the client's
// state and sends one message. All run on the caller's thread, except that "network.delay" is built
// and sent on the ping test's thread.
#include <chrono>
#include <cstdlib>

#include "ClientState.h"
#include "DavarData/SdkBiClient.h"
#include "DavarDataInternal/DavarLog.h"
#include "DavarDataInternal/QjPingTest.h"
#include "DavarDataInternal/SdkBiUtils.h"
#include "platform/foundation/UserDefaults.h"

namespace DavarData {

using namespace Client;

namespace {

// Wall-clock seconds, used to measure how long a mission took.
std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             VeskPlatform::Clock::current()->wallNow().time_since_epoch())
      .count();
}

// A message of `msgType` without ext, carrying the stored role fields.
Message roleFieldMessage(const char* msgType) {
  // Envelope and role fields are read under one lock, so a login on another thread cannot split
  // them between two accounts.
  auto& shared = state();
  std::lock_guard<std::mutex> lock(shared.mutex);
  Message msg = createMsgLocked(shared.fields, msgType, std::nullopt);
  copyRoleFieldsLocked(shared.fields, msg);
  return msg;
}

// A "custom.event" envelope after the stored role fields were refreshed from the stored role.
Message customEventMessage(const char* invokeMethod) {
  auto& shared = state();
  std::lock_guard<std::mutex> lock(shared.mutex);
  // Picks up changes made to the role object since it was stored. The fields are only refreshed
  // here, not copied into the message, which carries the envelope alone.
  storeRoleFieldsLocked(shared.fields, shared.fields.roleInfo);
  Message msg = createMsgLocked(shared.fields, "custom.event", std::nullopt);
  // A null name leaves the key out.
  if (invokeMethod) msg["invokemethod"] = invokeMethod;
  return msg;
}

// The values index the three text tables in reportMission(), so their order must match.
enum class MissionStep { begin, success, fail };

// Shared body of the three mission reports. The given role only has to exist and have a uid; the
// role fields in the message come from the stored state.
void reportMission(MissionStep step, const RoleInfo& roleInfo, const Text& missionId,
                   const Text& missionName, std::int32_t times, std::int32_t power) {
  static const char* const kStartLines[] = {"onMissionBegin start.", "onMissionSuccess start.",
                                            "onMissionFail start."};
  static const char* const kEndLines[] = {"onMissionBegin end.", "onMissionSuccess end.",
                                          "onMissionFail end."};
  static const char* const kFlags[] = {"enter", "success", "failed"};
  const auto index = static_cast<std::size_t>(step);
  if ((roleInfo == nullptr || isEmpty(roleInfo->uid())) || isEmpty(missionId)) {
    DAVAR_LOG("Error!!!accountId or missionId can not be empty!");
    return;
  }
  DAVAR_LOG(kStartLines[index]);
  Message msg =
      SdkBiClient::prepareForMissionWithRoleInfo(roleInfo, missionId, missionName, times, power);
  // Taken before the lock, so waiting for it does not lengthen the duration.
  const std::int64_t now = unixSeconds();
  {
    auto& shared = state();
    std::lock_guard<std::mutex> lock(shared.mutex);
    auto& starts = shared.fields.missionStarts;
    if (step == MissionStep::begin) {
      // A repeated begin for the same id restarts its clock.
      starts[*missionId] = now;
    } else if (const auto begun = starts.find(*missionId); begun != starts.end()) {
      // The duration of this mission, from its own begin; without one it is left out.
      msg["missionDuration"] = std::to_string(static_cast<std::int32_t>(now - begun->second));
    }
  }
  msg["missionFlag"] = kFlags[index];
  SdkBiClient::sendMessage(msg);
  DAVAR_LOG(kEndLines[index]);
}

// The three virtual-currency operations refuse to run until the stored role has a uid.
bool virtualCurrencyAllowed(const Text& gold) {
  RoleInfo role;
  {
    auto& shared = state();
    std::lock_guard<std::mutex> lock(shared.mutex);
    role = shared.fields.roleInfo;
  }
  // The stored role is what counts here: setting the account by accountLogin() alone is not enough
  // while no role has been stored.
  if (role == nullptr || isEmpty(role->uid()) || isEmpty(gold)) {
    DAVAR_LOG("Error!!!accountId and gold can not be empty!");
    return false;
  }
  return true;
}

}  // namespace

// Opens a new session and remembers account and token, which createMsgLocked() then puts into
// later envelopes.
void SdkBiClient::accountLogin(const Text& accountId, const Text& tokenId,
                               const nlohmann::json& other) {
  DAVAR_LOG("davar data accountLogin begin...");
  const std::string session = SdkBiUtils::currentSessionId();
  const std::string ext = extText(other);
  Message msg;
  {
    auto& shared = state();
    std::lock_guard<std::mutex> lock(shared.mutex);
    auto& fields = shared.fields;
    // Set before the envelope is made, so the login message already carries the new session and
    // token.
    fields.sessionID = session;
    fields.accountID = SdkBiUtils::updateTarget(fields.accountID, accountId);
    fields.tokenId = SdkBiUtils::updateTarget(fields.tokenId, tokenId);
    // Custom events refresh the account id from the stored role. If the role kept its old uid, the
    // next such event would offer that uid again in place of this login's.
    if (fields.roleInfo) fields.roleInfo->setUid(accountId);
    msg = createMsgLocked(fields, "account.login", ext);
    // Adds the account alone; the other role fields could still describe the previous login and
    // are not copied.
    setText(msg, "accountId", fields.accountID);
  }
  msg["loginFlag"] = "login";
  sendMessage(msg);
  DAVAR_LOG("davar data accountLogin end");
}

// Makes this role the current one: later custom events re-read it, and the virtual-currency
// reports require its uid.
void SdkBiClient::roleLoginWithRoleInfo(const RoleInfo& roleInfo, const nlohmann::json& other) {
  DAVAR_LOG("enter role login qjdata...");
  const std::string ext = extText(other);
  Message msg;
  bool firstRoleLogin = false;
  {
    auto& shared = state();
    std::lock_guard<std::mutex> lock(shared.mutex);
    auto& fields = shared.fields;
    fields.isRunning = 1;
    msg = createMsgLocked(fields, "role.login", ext);
    // Store before copy, so the message describes the role now logging in. A role ext replaces the
    // one built from other, since both use the same key.
    storeRoleFieldsLocked(fields, roleInfo);
    copyRoleFieldsLocked(fields, msg);
    fields.roleInfo = roleInfo;
    // Test and set happen under one lock, so of two simultaneous first logins only one starts the
    // heartbeat. The mark goes away when shutdown() replaces the fields.
    firstRoleLogin = !fields.startHeart;
    fields.startHeart = true;
  }
  msg["loginFlag"] = "login";
  sendMessage(msg);
  // Called after the login message is handed over and with the lock released.
  if (firstRoleLogin) sendHeart();
  DAVAR_LOG("enter role login qjdata.....end");
}

// Takes the payment details as plain texts and does not require an account, unlike payFinish(),
// which sends the same message type. Missing details are left out of the message.
void SdkBiClient::roleRechargeWithRechargeChannel(const Text& rechargeChannel, const Text& currency,
                                                  const Text& money, const Text& gold,
                                                  const Text& bindingGold) {
  DAVAR_LOG("role recharge begin.");
  Message msg = roleFieldMessage("role.recharge");
  setText(msg, "rechargeChannel", rechargeChannel);
  setText(msg, "currency", currency);
  setText(msg, "money", money);
  setText(msg, "gold", gold);
  setText(msg, "bindingGold", bindingGold);
  sendMessage(msg);
  DAVAR_LOG("role recharge end.");
}

void SdkBiClient::payFinish(const std::shared_ptr<QjDataBuyInfo>& buyInfo) {
  // The purchase must name an account, but this one only opens the gate; the message's "accountId"
  // comes from the stored role fields.
  if (buyInfo == nullptr || isEmpty(buyInfo->accountID())) {
    DAVAR_LOG("Error!!!accountId can not be empty!");
    return;
  }
  Message msg = createMsg("role.recharge", std::nullopt);
  // Adds the stored role fields and the trade number. The amount is not part of that step and is
  // set separately.
  prepareMsg(msg, buyInfo);
  setText(msg, "money", buyInfo->payAmount());
  sendMessage(msg);
  DAVAR_LOG("payFinish end.");
}

// Reports through the general event path: the role fields become a JSON text inside the event body
// instead of keys of the message itself.
void SdkBiClient::roleLevelUpWithRoleInfo(const RoleInfo& roleInfo) {
  DAVAR_LOG("roleLevelUp begin.");
  Message body = Message::object();
  {
    auto& shared = state();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // Replaces the stored role before onEvent() runs, because that call refreshes the fields from
    // the stored role and would otherwise read the previous one.
    shared.fields.roleInfo = roleInfo;
    storeRoleFieldsLocked(shared.fields, roleInfo);
    copyRoleFieldsLocked(shared.fields, body);
  }
  // Must be outside the block above, as onEvent() locks the same mutex. The second argument is the
  // event value, absent here; the role text is the content.
  onEvent("role.level", std::nullopt, "role level up", SdkBiUtils::jsonDataWithDict(body, ""));
  DAVAR_LOG("roleLevelUp end.");
}

// The role given here updates the stored fields but does not become the stored role, so the next
// custom event refreshes from the earlier one again.
void SdkBiClient::onFunCodeUse(const RoleInfo& roleInfo, const Text& funCode,
                               const Text& funCodeDesc, const Text& funCodeType,
                               const Text& funCodeBatchId, const Text& funCodeScope) {
  Message msg;
  {
    auto& shared = state();
    std::lock_guard<std::mutex> lock(shared.mutex);
    storeRoleFieldsLocked(shared.fields, roleInfo);
    // No role fields are copied, so the message identifies the user through the envelope only.
    msg = createMsgLocked(shared.fields, "funcode.use", std::nullopt);
  }
  msg["invokemethod"] = "onCategoryStat";
  setText(msg, "funCode", funCode);
  setText(msg, "funCodeDesc", funCodeDesc);
  setText(msg, "funCodeType", funCodeType);
  setText(msg, "funCodeBatchId", funCodeBatchId);
  setText(msg, "funCodeScope", funCodeScope);
  sendMessage(msg);
}

// Builds the common part of a mission message. The role argument is unused: the values come from
// what earlier calls stored.
SdkBiClient::Message SdkBiClient::prepareForMissionWithRoleInfo(const RoleInfo& /*roleInfo*/,
                                                                const Text& missionId,
                                                                const Text& missionName) {
  Message msg = roleFieldMessage("role.mission");
  setText(msg, "missionId", missionId);
  setText(msg, "missionName", missionName);
  return msg;
}

SdkBiClient::Message SdkBiClient::prepareForMissionWithRoleInfo(const RoleInfo& roleInfo,
                                                                const Text& missionId,
                                                                const Text& missionName,
                                                                std::int32_t missionTimes,
                                                                std::int32_t roleCurrentPower) {
  Message msg = prepareForMissionWithRoleInfo(roleInfo, missionId, missionName);
  // Both numbers are sent as decimal texts, as the mission duration is; 3 becomes "3".
  msg["doMissionTimes"] = std::to_string(missionTimes);
  msg["roleCurrentPower"] = std::to_string(roleCurrentPower);
  return msg;
}

// The custom parameters are accepted but not sent, here and in the success and fail versions. What
// a begin adds is the start time from which those two compute a duration.
void SdkBiClient::missionBeginWithRoleInfo(const RoleInfo& roleInfo, const Text& missionId,
                                           const Text& missionName, std::int32_t doMissionTimes,
                                           std::int32_t roleCurrentPower,
                                           const nlohmann::json& /*customParams*/) {
  reportMission(MissionStep::begin, roleInfo, missionId, missionName, doMissionTimes,
                roleCurrentPower);
}

// Gets a duration only if a begin with the same mission id was recorded; otherwise the report goes
// out without one.
void SdkBiClient::missionSuccessWithRoleInfo(const RoleInfo& roleInfo, const Text& missionId,
                                             const Text& missionName, std::int32_t doMissionTimes,
                                             std::int32_t roleCurrentPower,
                                             const nlohmann::json& /*customParams*/) {
  reportMission(MissionStep::success, roleInfo, missionId, missionName, doMissionTimes,
                roleCurrentPower);
}

// Differs from success in the flag and the log lines; the duration is worked out the same way.
void SdkBiClient::missionFailWithRoleInfo(const RoleInfo& roleInfo, const Text& missionId,
                                          const Text& missionName, std::int32_t doMissionTimes,
                                          std::int32_t roleCurrentPower,
                                          const nlohmann::json& /*customParams*/) {
  reportMission(MissionStep::fail, roleInfo, missionId, missionName, doMissionTimes,
                roleCurrentPower);
}

// Starts a test and returns at once. The report follows from the finish block, and there is none
// if a test is already running or shutdown() stops this one.
void SdkBiClient::networkdelay(const Text& host) {
  if (isEmpty(host)) {
    DAVAR_LOG("Error!!!! server host is invalid.");
    return;
  }
  {
    auto& shared = state();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // Stored before the test starts, and stored even if ping() then refuses because another test
    // is under way.
    shared.fields.serverHost = host;
  }
  QjPingTest::getShareStance().ping(
      host, [](const std::string& isPassed, const std::string& testedHost, const std::string& lost,
               const std::string& delay) {
        DAVAR_LOG("davar NetWork Delay...");
        // The envelope is made when the test ends, so its time and session are those of the result
        // and not of the request.
        Message msg = createMsg("network.delay", std::nullopt);
        msg["delay"] = delay;
        // The tester reports "1" once the transport was opened, even if no reply came back; the
        // loss figure shows that case. The text becomes a JSON boolean here, while delay and loss
        // stay texts.
        msg["isPingPassed"] = std::strtol(isPassed.c_str(), nullptr, 10) != 0;
        msg["lostPackage"] = lost;
        msg["serverHost"] = testedHost;
        sendMessage(msg);
      });
}

void SdkBiClient::onTimeCost(const Text& eventId, const Text& eventDesc, std::int64_t costMills) {
  DAVAR_LOG("davar data onEvent...");
  // Only an absent id is refused; an empty one passes, in contrast to the checks with isEmpty().
  if (!eventId) {
    DAVAR_LOG("Error!!! davar onEvent eventID is nil.");
    return;
  }
  Message msg = customEventMessage("onTimeCost");
  setText(msg, "eventId", eventId);
  setText(msg, "eventDesc", eventDesc);
  // Sent as a JSON number, unlike the mission figures, which are texts.
  msg["timeCostMills"] = costMills;
  sendMessage(msg);
  DAVAR_LOG("davar data onEvent....end");
}

// Same event path as onEvent(), but with a value and no body, and marked by its own method name.
void SdkBiClient::onCategoryState(const Text& eventId, const Text& eventDesc,
                                  const Text& eventVal) {
  DAVAR_LOG("davar data onEvent...");
  if (!eventId) {
    DAVAR_LOG("Error!!! davar onEvent eventID is nil.");
    return;
  }
  Message msg = customEventMessage("onCategoryStat");
  setText(msg, "eventId", eventId);
  setText(msg, "eventVal", eventVal);
  setText(msg, "eventDesc", eventDesc);
  sendMessage(msg);
  DAVAR_LOG("davar data onEvent....end");
}

void SdkBiClient::onStep(const Text& step, const Text& categoryId, const Text& categoryName,
                         const Text& stepNoDesc) {
  DAVAR_LOG("davar data onEvent...");
  // Both parts are needed because the event id is built from them; the names are optional.
  if (!step || !categoryId) {
    DAVAR_LOG("Error!!! davar onEvent eventID is nil.");
    return;
  }
  // The dollar signs and braces are literal text: category "3" and step "7" give
  // "/step/${3}/${7}", category first.
  auto stepPath = [](const std::string& first, const std::string& second) {
    return "/step/${" + first + "}/${" + second + "}";
  };
  Message msg = customEventMessage("onStep");
  msg["eventId"] = stepPath(*categoryId, *step);
  // The description path needs both names. With one missing, the key is still written, unlike the
  // optional keys set through setText().
  msg["eventDesc"] = categoryName && stepNoDesc ? stepPath(*categoryName, *stepNoDesc) : "";
  sendMessage(msg);
  DAVAR_LOG("davar data onEvent....end");
}

// The value comes before the description, while the overload below has no value at all. All are
// optional texts, so the compiler will not notice swapped arguments.
void SdkBiClient::onEvent(const Text& eventId, const Text& eventVal, const Text& eventDesc,
                          const Text& content) {
  DAVAR_LOG("davar data onEvent...");
  if (!eventId) {
    DAVAR_LOG("Error!!! davar onEvent eventID is nil.");
    return;
  }
  Message msg = customEventMessage("onEvent");
  setText(msg, "eventId", eventId);
  // The content goes in as one text under "eventBody"; JSON passed here, as the level-up report
  // does, stays a string and is not merged into the message.
  setText(msg, "eventBody", content);
  setText(msg, "eventVal", eventVal);
  setText(msg, "eventDesc", eventDesc);
  sendMessage(msg);
  DAVAR_LOG("davar data onEvent....end");
}

// For events without a value: the "eventVal" key does not appear in the message.
void SdkBiClient::onEvent(const Text& eventId, const Text& eventDesc, const Text& content) {
  DAVAR_LOG("davar data onEvent, no eventVal...");
  if (!eventId) {
    DAVAR_LOG("Error!!! davar onEvent eventID is nil.");
    return;
  }
  Message msg = customEventMessage("onEvent");
  setText(msg, "eventId", eventId);
  setText(msg, "eventBody", content);
  setText(msg, "eventDesc", eventDesc);
  sendMessage(msg);
  DAVAR_LOG("davar data onEvent....end");
}

void SdkBiClient::virtualCurrencyPurchaseWithGold(const Text& gold, const Text& gameTradeNo,
                                                  const Text& currencyName,
                                                  const Text& currencyTotal) {
  // Tested before anything is built or logged as begun. The gate reads the stored role, while the
  // message uses the stored fields, so a role login should come first.
  if (!virtualCurrencyAllowed(gold)) return;
  DAVAR_LOG("virtualCurrencyPurchase begin.");
  Message msg = roleFieldMessage("virtualcurrency.purchase");
  setText(msg, "gold", gold);
  setText(msg, "gameTradeNo", gameTradeNo);
  setText(msg, "virtualCurrencyType", currencyName);
  setText(msg, "virtualCurrencyTotal", currencyTotal);
  sendMessage(msg);
  DAVAR_LOG("virtualCurrencyPurchase end.");
}

// Differs from a purchase in saying where the currency came from, through gainChannel and
// gainChannelType.
void SdkBiClient::virtualCurrencyRewardWithGold(const Text& gold, const Text& gameTradeNo,
                                                const Text& gainChannel, const Text& currencyName,
                                                const Text& currencyTotal,
                                                const Text& gainChannelType) {
  if (!virtualCurrencyAllowed(gold)) return;
  DAVAR_LOG("virtualCurrencyReward begin.");
  Message msg = roleFieldMessage("virtualcurrency.reward");
  setText(msg, "gold", gold);
  setText(msg, "gainChannel", gainChannel);
  setText(msg, "gameTradeNo", gameTradeNo);
  setText(msg, "virtualCurrencyType", currencyName);
  setText(msg, "virtualCurrencyTotal", currencyTotal);
  setText(msg, "gainChannelType", gainChannelType);
  sendMessage(msg);
  DAVAR_LOG("virtualCurrencyReward end.");
}

// Describes what the currency was spent on. It takes no trade number, so the item keys are the
// only details of the exchange.
void SdkBiClient::virtualCurrencyConsumeWithGold(const Text& gold, const Text& itemName,
                                                 const Text& currencyName,
                                                 const Text& currencyTotal, const Text& itemNum,
                                                 const Text& itemType) {
  if (!virtualCurrencyAllowed(gold)) return;
  DAVAR_LOG("virtualCurrencyConsume begin.");
  Message msg = roleFieldMessage("virtualcurrency.consume");
  setText(msg, "gold", gold);
  setText(msg, "itemName", itemName);
  setText(msg, "virtualCurrencyType", currencyName);
  setText(msg, "virtualCurrencyTotal", currencyTotal);
  setText(msg, "itemNum", itemNum);
  setText(msg, "itemType", itemType);
  sendMessage(msg);
  DAVAR_LOG("virtualCurrencyConsume end.");
}

void SdkBiClient::pushEventWithPushInfo(const std::shared_ptr<QjPushData>& pushInfo) {
  Message msg;
  {
    auto& shared = state();
    std::lock_guard<std::mutex> lock(shared.mutex);
    msg = createMsgLocked(shared.fields, "message.push", std::nullopt);
    // The account serves as the push alias and is read in the same locked step as the envelope, so
    // both belong to one login.
    setText(msg, "push_alias", shared.fields.accountID);
  }
  // The property list's channel is used even when startStatistic() was given another one.
  setText(msg, "push_alias_type", SdkBiUtils::channelIDFromInfoPlist());
  msg["push_msg_type"] = "normal";
  // Adds the push details; with a null pushInfo the message still goes out without them.
  prepareMsg(msg, pushInfo);
  sendMessage(msg);
}

void SdkBiClient::pushEventWithEventId(const Text& eventId, const Text& pushTaskId) {
  // Built with createMsg() and not customEventMessage(), so the stored role is not re-read and no
  // "invokemethod" is set.
  Message msg = createMsg("custom.event", std::nullopt);
  auto& defaults = VeskPlatform::UserDefaults::standard();
  setText(msg, "eventId", eventId);
  setText(msg, "channelId", SdkBiUtils::channelIDFromInfoPlist());
  setText(msg, "qjAppId", SdkBiUtils::sdkAppIDFromInfoPlist());
  setText(msg, "pushTaskId", pushTaskId);
  setText(msg, "deviceId", SdkBiUtils::deviceId());
  // Server, account and role come from the saved user defaults and not from the client's state, so
  // they do not depend on a login in this process. A value missing there is left out.
  setText(msg, "serverId", defaults.string("davarServerId"));
  setText(msg, "uid", defaults.string("davarAccountId"));
  setText(msg, "roleId", defaults.string("davarRoleId"));
  setText(msg, "roleName", defaults.string("davarRoleName"));
  sendMessage(msg);
}

}  // namespace DavarData
