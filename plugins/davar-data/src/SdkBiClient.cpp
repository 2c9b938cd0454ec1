/*
 * Holds the reporting client's shared state and the path a message takes from it to the collector.
 * A message starts as an envelope with time, id and session, gains role fields remembered from
 * earlier calls, and passes a strategy filter before it reaches the collector's queue.
 * startStatistic() creates that collector; until then messages are dropped, and shutdown() takes
 * it away again. Functions ending in Locked expect the caller to hold the state's mutex, which is
 * not recursive, so the public ones must be called without it.
 */
#include "DavarData/SdkBiClient.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ClientState.h"
#include "DavarDataInternal/DavarLog.h"
#include "DavarDataInternal/QjPingTest.h"
#include "DavarDataInternal/SdkBiClientTesting.h"
#include "DavarDataInternal/SdkBiUtils.h"

namespace DavarData {

namespace Client {

// The object is deliberately not deleted, so a thread still running during process exit does not
// meet destroyed state.
State& state() {
  static State* shared = new State();  // lives for the process; shutdown() resets its fields
  return *shared;
}

// An absent value leaves the key as it was: a new message gets no null entry, and a message that
// already has the key keeps its value.
void setText(Message& msg, const char* key, const Text& value) {
  if (value) msg[key] = *value;
}

bool isEmpty(const Text& text) { return !text || text->empty(); }

// Anything but a JSON object counts as no extra data. The result is a present text either way, so
// callers that pass it on do write the "ext" key.
std::string extText(const nlohmann::json& other) {
  if (!other.is_object()) return "";
  return SdkBiUtils::jsonDataWithDict(other, "");
}

// Gives the message its own random id and the current time. Session and token are left out while
// no call has set them.
Message createMsgLocked(Fields& fields, const std::string& msgType, const Text& ext) {
  Message msg = Message::object();
  setText(msg, "ext", ext);
  msg["timestamp"] = SdkBiUtils::currentTime();
  msg["msgType"] = msgType;
  setText(msg, "idfv", SdkBiUtils::idfv());
  msg["msgId"] = SdkBiUtils::randomUUID();
  setText(msg, "onlineSessionId", fields.sessionID);
  setText(msg, "qjAuthToken", fields.tokenId);
  return msg;
}

// Remembers a role for later messages. A null role changes nothing, so earlier values stay in
// force.
void storeRoleFieldsLocked(Fields& fields, const RoleInfo& roleInfo) {
  if (!roleInfo) return;
  // One snapshot serves all the fields below, so they are not read from the role one by one while
  // another thread changes it.
  const auto role = roleInfo->snapshot();
  auto take = [&role](Text& stored, QjDataRoleInfo::Field field) {
    // updateTarget() gets both the stored and the new value and decides the outcome; the role does
    // not simply overwrite the state.
    stored = SdkBiUtils::updateTarget(stored, role[field]);
  };
  take(fields.accountID, QjDataRoleInfo::kUid);
  take(fields.roleID, QjDataRoleInfo::kRoleId);
  take(fields.roleName, QjDataRoleInfo::kRoleName);
  take(fields.roleLevel, QjDataRoleInfo::kRoleLevel);
  take(fields.roleType, QjDataRoleInfo::kRoleType);
  take(fields.zoneId, QjDataRoleInfo::kZoneId);
  take(fields.serverID, QjDataRoleInfo::kServerId);
  take(fields.gender, QjDataRoleInfo::kGender);
  take(fields.serverName, QjDataRoleInfo::kServerName);
  take(fields.roleVipLevel, QjDataRoleInfo::kRoleVipLevel);
  take(fields.zoneName, QjDataRoleInfo::kZoneName);
  take(fields.partyName, QjDataRoleInfo::kPartyName);
  take(fields.balance, QjDataRoleInfo::kBalance);
  take(fields.ageInGame, QjDataRoleInfo::kAgeInGame);
  take(fields.accountAgeInGame, QjDataRoleInfo::kAccountAgeInGame);
  take(fields.roleFigure, QjDataRoleInfo::kRoleFigure);
  take(fields.ext, QjDataRoleInfo::kExt);
}

// Some keys differ from the field names, such as "zone" for zoneId and "server" for serverID.
// These keys are part of the message format.
void copyRoleFieldsLocked(const Fields& fields, Message& msg) {
  setText(msg, "accountId", fields.accountID);
  setText(msg, "roleId", fields.roleID);
  setText(msg, "roleName", fields.roleName);
  setText(msg, "roleLevel", fields.roleLevel);
  setText(msg, "roleType", fields.roleType);
  setText(msg, "zone", fields.zoneId);
  setText(msg, "server", fields.serverID);
  setText(msg, "serverName", fields.serverName);
  setText(msg, "gender", fields.gender);
  setText(msg, "roleVipLevel", fields.roleVipLevel);
  setText(msg, "zoneName", fields.zoneName);
  setText(msg, "partyName", fields.partyName);
  setText(msg, "balance", fields.balance);
  setText(msg, "ageInGame", fields.ageInGame);
  setText(msg, "accountAgeInGame", fields.accountAgeInGame);
  setText(msg, "roleFigure", fields.roleFigure);
  // Written last under a key the envelope may already hold, so a stored role ext replaces the ext
  // given to createMsgLocked().
  setText(msg, "ext", fields.ext);
}

}  // namespace Client

using namespace Client;

// --- Envelope, role fields, send step ------------------------------------------------------------

SdkBiClient::Message SdkBiClient::createMsg(const std::string& msgType, const Text& ext) {
  auto& shared = state();
  std::lock_guard<std::mutex> lock(shared.mutex);
  return createMsgLocked(shared.fields, msgType, ext);
}

// Updates the stored role fields and leaves the message untouched; setMsgWithGloableRoleInfo() is
// what copies them into a message.
void SdkBiClient::prepareMsg(Message& /*msg*/, const RoleInfo& roleInfo) {
  auto& shared = state();
  std::lock_guard<std::mutex> lock(shared.mutex);
  storeRoleFieldsLocked(shared.fields, roleInfo);
}

void SdkBiClient::prepareMsg(Message& msg, const std::shared_ptr<QjDataBuyInfo>& buyInfo) {
  // The role fields go in even when buyInfo is null; only the trade number depends on it.
  setMsgWithGloableRoleInfo(msg);
  if (buyInfo) setText(msg, "gameTradeNo", buyInfo->gameTradeNo());
}

void SdkBiClient::prepareMsg(Message& msg, const std::shared_ptr<QjPushData>& pushInfo) {
  if (!pushInfo) return;
  setText(msg, "push_msg_id", pushInfo->msgId());
  setText(msg, "push_process", pushInfo->process());
  setText(msg, "push_after_open", pushInfo->issueAfterOpen());
  setText(msg, "push_device_token", pushInfo->deviceToken());
}

void SdkBiClient::setMsgWithGloableRoleInfo(Message& msg) {
  auto& shared = state();
  std::lock_guard<std::mutex> lock(shared.mutex);
  copyRoleFieldsLocked(shared.fields, msg);
}

// Last step for the reports: filter, then observer, then queue. The caller gets no result, whether
// the message was queued or dropped.
void SdkBiClient::sendMessage(const Message& msg) {
  std::string msgType;
  if (msg.is_object()) {
    const auto type = msg.find("msgType");
    // A message without a textual type is looked up in the strategy list under an empty name.
    if (type != msg.end() && type->is_string()) msgType = type->get<std::string>();
  }
  std::shared_ptr<DataCollect> collector;
  std::function<void(const nlohmann::json&)> observer;
  bool all = false;
  bool listed = false;
  {
    // Everything needed is copied under one lock and used after it. The copied pointer keeps the
    // collector alive if shutdown() runs meanwhile, and the observer may call the client without
    // deadlock.
    auto& shared = state();
    std::lock_guard<std::mutex> lock(shared.mutex);
    all = shared.fields.strategyAll;
    listed = shared.fields.strategyEvents.count(msgType) != 0;
    collector = shared.fields.dataCollect;
    observer = shared.sentObserver;
  }
  if (all) {
    DAVAR_LOG("strategy is all,will return...");
    return;
  }
  // The strategy list names types to hold back, not types to let through.
  if (listed) {
    DAVAR_LOG("msgType in strageteyList,will return...");
    return;
  }
  if (!collector) return;  // not started: dropped
  // The observer sees what passed the filters, including a message the queue then refuses.
  if (observer) observer(msg);
  collector->collect(msg);  // a full queue refuses it; nobody is told
}

// Changes a header attribute of the running collector, not of one message. Before the start there
// is no collector and the value is not kept for later.
void SdkBiClient::addCommonAttribute(const std::string& key, const Text& value) {
  std::shared_ptr<DataCollect> collector;
  {
    auto& shared = state();
    std::lock_guard<std::mutex> lock(shared.mutex);
    collector = shared.fields.dataCollect;
  }
  if (!collector) return;
  std::optional<nlohmann::json> headerValue;
  // An absent value is passed on as an empty optional, so the collector can tell it from a text.
  if (value) headerValue = *value;
  collector->addHeaderAttribute(key, headerValue);
}

void SdkBiClient::setIDFA(const Text& value) { addCommonAttribute("idfa", value); }

// --- Start and sessions --------------------------------------------------------------------------

void SdkBiClient::startStatistic(const Text& channel, const nlohmann::json& other) {
  DAVAR_LOG("QjDataVersion:3.1.2");
  DAVAR_LOG("davar start...data git version is:+buildTime:20221206_115433");
  auto& shared = state();
  // Held for the whole start, so two simultaneous calls cannot both find no collector and create
  // one. It is taken before the state's mutex, here and in shutdown(); reversing that order could
  // deadlock.
  std::lock_guard<std::mutex> start(shared.startMutex);
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    // Accepts only a string under the key; a number or a missing entry counts as no version.
    auto version = [&other](const char* key) -> Text {
      if (!other.is_object()) return std::nullopt;
      const auto found = other.find(key);
      if (found == other.end() || !found->is_string()) return std::nullopt;
      return found->get<std::string>();
    };
    // Done before the check for a running client, so a repeated start still updates the stored
    // versions. The collector keeps the ones it was built with.
    shared.fields.qjVersion =
        *SdkBiUtils::updateTarget(shared.fields.qjVersion, version("qjVersion"));
    shared.fields.sdkVersion =
        *SdkBiUtils::updateTarget(shared.fields.sdkVersion, version("sdkVersion"));
  }
  const std::string ext = extText(other);
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.fields.dataCollect) return;  // the client starts once per process
  }
  DAVAR_LOG("zurur_ir starting...");
  Text channelID;
  // The literal text "null" is treated like a missing channel, and the one from the property list
  // is used instead.
  if (!isEmpty(channel) && *channel != "null") {
    channelID = channel;
  } else {
    DAVAR_LOG("will read channelid from plist...");
    channelID = SdkBiUtils::channelIDFromInfoPlist();
  }
  const Text appID = SdkBiUtils::sdkAppIDFromInfoPlist();
  // Nothing has been published yet, so the client stays unstarted and a later call can try again.
  if (!appID || !channelID) {
    DAVAR_LOG(
        "error!!! appid , channelId should not be null,check your info.plist file,will return.");
    return;
  }
  // Without a vendor identifier (a device before its first unlock) the id is empty.
  const std::string deviceID = SdkBiUtils::deviceId().value_or("");
  std::string sdkVersion;
  std::string qjVersion;
  DataCollectOptions options;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    sdkVersion = shared.fields.sdkVersion;
    qjVersion = shared.fields.qjVersion;
    options = shared.collectorOptions;
  }
  // The folder, the leftover files and the device facts are the collector thread's work: the
  // start only records the settings and starts the thread. Reports made meanwhile wait in its
  // queue, in order.
  options.prepareOnCollectorThread = true;
  loadStoredStrategy();  // in force before the first message passes the send step
  auto collector = std::make_shared<DataCollect>(*appID, deviceID, *channelID, sdkVersion,
                                                 qjVersion, std::move(options));
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.fields.channelID = channelID;
    shared.fields.appID = appID;
    shared.fields.deviceID = deviceID;
    // From here reports on other threads reach the collector. It must be set before the
    // sendMessage() below, which would otherwise drop "device.connect".
    shared.fields.dataCollect = collector;
    shared.fields.isRunning = 0;
  }
  collector->start();
  // createMsg() and sendMessage() take the state's mutex themselves, so it must be free here.
  sendMessage(createMsg("device.connect", ext));
  getReportStrategy();
}

void SdkBiClient::start(const Text& /*appId*/, const Text& /*appKey*/, const Text& /*channelId*/,
                        const Text& /*deviceId*/, const Text& /*serverId*/,
                        const Text& /*serverName*/, const nlohmann::json& /*other*/) {
  DAVAR_LOG("method deprecated...");
}

void SdkBiClient::onPause(const nlohmann::json& /*ignored*/) {
  DAVAR_LOG("davar data onPause...");
  auto& shared = state();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.fields.isRunning = 0;
  // A second pause without a resume between them replaces the time, so the length counts from the
  // latest one.
  shared.fields.pauseTime = VeskPlatform::Clock::current()->now();
}

void SdkBiClient::onResume(const nlohmann::json& /*ignored*/) {
  DAVAR_LOG("davar data onResume...");
  auto& shared = state();
  std::int32_t pauseMillis = 0;
  bool renew = false;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.fields.isRunning = 1;
    if (shared.fields.pauseTime) {
      const auto elapsed = VeskPlatform::Clock::current()->now() - *shared.fields.pauseTime;
      // Rounded, not cut: 29999.6 ms becomes 30000 and renews the session, while 29999.4 ms does
      // not. A negative span is held at 0.
      const double millis = std::round(std::chrono::duration<double, std::milli>(elapsed).count());
      // A pause longer than 24 days is held as the largest 32-bit count instead of wrapping.
      pauseMillis = static_cast<std::int32_t>(
          std::clamp(millis, 0.0, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
    }
    // Thirty seconds or more in the background starts a new session; without a recorded pause
    // nothing is renewed.
    renew = pauseMillis >= 30000 && shared.fields.pauseTime.has_value();
  }
  DAVAR_LOG("pause time is: " + std::to_string(pauseMillis) + " ms");
  if (!renew) return;
  const std::string session = SdkBiUtils::currentSessionId();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.fields.sessionID = session;
  // Cleared so that another resume without a new pause does not count this one again and renew
  // once more.
  shared.fields.pauseTime.reset();
}

// --- Process end ---------------------------------------------------------------------------------

void SdkBiClient::shutdown() {
  // First, because the ping test's finish block sends a message through the state taken down
  // below. No lock is held, as the joined thread needs the mutex for that.
  QjPingTest::getShareStance().shutdown();
  auto& shared = state();
  Fields old;
  {
    std::lock_guard<std::mutex> start(shared.startMutex);
    std::lock_guard<std::mutex> lock(shared.mutex);
    ++shared.generation;
    // Once the fields are swapped, new reports find no collector and are dropped. The reset
    // matters because a move leaves plain numbers, such as timer ids, in place.
    old = std::move(shared.fields);
    shared.fields = Fields{};
  }
  auto& queue = VeskPlatform::MainQueue::shared();
  // Zero means that no timer was set.
  if (old.strategyTimer != 0) queue.cancel(old.strategyTimer);
  if (old.heartTimer != 0) queue.cancel(old.heartTimer);
  // Joined from the local copy with both mutexes free, so a worker that needs the state can still
  // finish.
  if (old.dataCollect) old.dataCollect->shutdown();  // joins the collector and sender threads
  old.session.reset();                               // joins the HTTP worker
}

// --- Test seams ----------------------------------------------------------------------------------

void SdkBiClientTesting::setCollectorOptions(DataCollectOptions options) {
  auto& shared = state();
  std::lock_guard<std::mutex> lock(shared.mutex);
  // Copied by startStatistic(), so it affects the next start and not a running collector. It lies
  // outside the fields and survives shutdown().
  shared.collectorOptions = std::move(options);
}

// The observer runs on whichever thread sends, which for "network.delay" is the ping thread, so it
// may be entered by several threads at once.
void SdkBiClientTesting::setSentMessageObserver(
    std::function<void(const nlohmann::json&)> observer) {
  auto& shared = state();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.sentObserver = std::move(observer);
}

namespace {
// Reads one field by member pointer and returns a copy made before the lock is released, so
// callers hold no reference into the shared state.
template <class T>
T readField(T Fields::*member) {
  auto& shared = state();
  std::lock_guard<std::mutex> lock(shared.mutex);
  return shared.fields.*member;
}
}  // namespace

std::shared_ptr<DataCollect> SdkBiClientTesting::collector() {
  return readField(&Fields::dataCollect);
}
std::optional<std::string> SdkBiClientTesting::sessionId() { return readField(&Fields::sessionID); }
std::optional<std::string> SdkBiClientTesting::channelId() { return readField(&Fields::channelID); }
std::optional<std::string> SdkBiClientTesting::appId() { return readField(&Fields::appID); }
std::string SdkBiClientTesting::sdkVersion() { return readField(&Fields::sdkVersion); }
std::string SdkBiClientTesting::qjVersion() { return readField(&Fields::qjVersion); }
int SdkBiClientTesting::isRunning() { return readField(&Fields::isRunning); }

}  // namespace DavarData
