#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "DavarData/SdkBiClient.h"
#include "DavarDataInternal/DataCollect.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/network/HTTPSession.h"

namespace DavarData::Client {

using Text = SdkBiClient::Text;
using Message = SdkBiClient::Message;
using RoleInfo = SdkBiClient::RoleInfo;

// The reporting client's process-wide state. `mutex` guards every member of `Fields` and the
// collector pointer; it is never held across the collector's work, an HTTP request or a call into
// the game's code. The stored role record has its own lock (a leaf lock, taken under `mutex`).
struct Fields {
  std::shared_ptr<DataCollect> dataCollect;
  Text channelID;
  Text appID;
  Text deviceID;
  std::string sdkVersion = "2.0.0";
  std::string qjVersion = "2.0.0";
  int isRunning = 0;
  Text sessionID;
  Text tokenId;
  Text accountID;
  Text roleID, roleName, roleType, zoneId, serverID, serverName, gender, zoneName, partyName,
      balance, ageInGame, accountAgeInGame, roleFigure, ext;
  Text roleLevel = std::string("0");
  Text roleVipLevel = std::string("0");
  RoleInfo roleInfo;
  bool startHeart = false;
  // Begin of each mission, by mission id, in whole seconds since the epoch.
  std::map<std::string, std::int64_t> missionStarts;
  Text serverHost;
  std::optional<VeskPlatform::Clock::TimePoint> pauseTime;
  VeskPlatform::MainQueue::TimerId strategyTimer = 0;
  VeskPlatform::MainQueue::TimerId heartTimer = 0;
  std::shared_ptr<VeskPlatform::HTTPSession> session;  // the strategy requests
  // The report strategy in force, as the user defaults keep it ("strategyAll", "strategyEvents"):
  // loaded at the start and replaced by each strategy reply. The send step reads only these, so a
  // message costs one look-up in a bounded set.
  bool strategyAll = false;
  std::set<std::string> strategyEvents;
};

struct State {
  std::mutex mutex;
  Fields fields;
  // Bumped by shutdown(): timers and replies of an earlier run see a new value and do nothing.
  std::uint64_t generation = 0;
  // Serialises the start (one collector per process, even with concurrent first calls).
  std::mutex startMutex;
  DataCollectOptions collectorOptions;                      // tests only
  std::function<void(const nlohmann::json&)> sentObserver;  // tests only
};

State& state();

// Reads the strategy kept in the user defaults into the fields (not under state().mutex); a kept
// list longer than the client takes is cut and stored back cut.
void loadStoredStrategy();

// Under state().mutex:
Message createMsgLocked(Fields& fields, const std::string& msgType, const Text& ext);
void storeRoleFieldsLocked(Fields& fields, const RoleInfo& roleInfo);
void copyRoleFieldsLocked(const Fields& fields, Message& msg);

// Sets `key` when `value` is present (an absent value leaves the message as it is).
void setText(Message& msg, const char* key, const Text& value);
bool isEmpty(const Text& text);
// The "other" dictionary as the messages carry it: pretty-printed JSON text, "" when absent.
std::string extText(const nlohmann::json& other);

}  // namespace DavarData::Client
