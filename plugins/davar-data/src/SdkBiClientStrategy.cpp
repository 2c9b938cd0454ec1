// The report strategy (fetched every 300 s from the start) and the heartbeat (every 300 s from the
// first role login). Both renew themselves on the main queue, timed by the current clock.
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string_view>

#include "ClientState.h"
#include "DavarData/SdkBiClient.h"
#include "DavarDataInternal/DavarLog.h"
#include "DavarDataInternal/SdkBiClientTesting.h"
#include "DavarDataInternal/SdkBiUtils.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/network/JSONReply.h"
#include "platform/network/URLEncoding.h"

namespace DavarData {

using namespace Client;

namespace {

constexpr auto kRefreshInterval = std::chrono::seconds(300);
constexpr const char* kStrategyPath = "/strategy/service/config.do";
// Where the channels that test against a server on this device ask for their strategy, unless the
// app bundle's "davarStrategyLocalUrl" says otherwise.
constexpr const char* kDefaultLocalStrategyUrl = "http://127.0.0.1:7071";

bool isLocalChannel(const Text& channel) {
  return channel && (*channel == "rez_aduzirer" || *channel == "vaz_ozeridiVuduv" ||
                     *channel == "zid_aduruzoziRezad");
}

// The strategy server's base address: https anywhere, plain http only to this device.
std::optional<std::string> acceptedBase(const std::string& text) {
  if (!SdkBiUtils::isAcceptedServerAddress(text)) return std::nullopt;
  std::string base = text;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::optional<std::string> strategyAddress(const Text& channel, const Text& appID) {
  const auto bundle = VeskPlatform::Bundle::main();
  std::optional<std::string> base;
  if (isLocalChannel(channel)) {
    DAVAR_LOG("add zid_aduruzoziRezad, use local url...");
    base = bundle->infoText("davarStrategyLocalUrl").value_or(kDefaultLocalStrategyUrl);
  } else {
    DAVAR_LOG("use oversea url...");
    base = bundle->infoText("davarStrategyUrl");
    if (!base) {
      DAVAR_LOG("no report strategy server is set (davarStrategyUrl), no request");
      return std::nullopt;
    }
  }
  const auto accepted = acceptedBase(*base);
  if (!accepted) {
    DAVAR_LOG("report strategy address refused: https, or plain http to this device only");
    return std::nullopt;
  }
  return *accepted + kStrategyPath +
         "?appId=" + VeskPlatform::percentEncodeQueryComponent(appID.value_or(""));
}

// At most this many excluded message types, each at most kMaxExcludedTypeBytes bytes long.
// Message types are short names ("device.heartbeat", "role.login"): a longer piece names no type
// the client sends and is left out.
constexpr std::size_t kMaxExcludedTypes = 256;
constexpr std::size_t kMaxExcludedTypeBytes = 128;

bool takenType(const std::string& name) { return name.size() <= kMaxExcludedTypeBytes; }

// The pieces of an "exclude" text between its commas, in order (not trimmed, empty ones kept), as
// many as the client takes. Looks no further into the text than those pieces can reach, so a long
// text costs no more than a short one; a piece cut by that end is left out.
nlohmann::json excludedTypes(const std::string& text) {
  const std::size_t reach = kMaxExcludedTypes * (kMaxExcludedTypeBytes + 1);
  const std::string_view seen(text.data(), std::min(text.size(), reach));
  nlohmann::json types = nlohmann::json::array();
  std::size_t from = 0;
  while (types.size() < kMaxExcludedTypes) {
    const auto comma = seen.find(',', from);
    if (comma == std::string_view::npos && seen.size() < text.size()) break;  // cut piece
    std::string piece(seen.substr(from, comma == std::string_view::npos ? std::string_view::npos
                                                                        : comma - from));
    if (takenType(piece)) types.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return types;
}

// The stored strategy, in the user defaults and in the fields the send step reads. `events` absent
// leaves the list as it is.
void storeStrategy(bool all, const std::optional<nlohmann::json>& events) {
  auto& defaults = VeskPlatform::UserDefaults::standard();
  if (all) {
    defaults.set("strategyAll", "all");
  } else {
    defaults.removeObject("strategyAll");
  }
  std::set<std::string> names;
  if (events) {
    if (events->empty() && !all) {
      defaults.removeObject("strategyEvents");
    } else {
      defaults.set("strategyEvents", *events);
    }
    for (const auto& name : *events) names.insert(name.get<std::string>());
  }
  auto& shared = state();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.fields.strategyAll = all;
  if (events) shared.fields.strategyEvents = std::move(names);
}

// On the main queue. The body was parsed on the session's worker, within the bounds of a reply.
void handleStrategyReply(const VeskPlatform::HTTPResponse& response) {
  using Kind = VeskPlatform::HTTPError::Kind;
  const bool notJSON = response.error && response.error->kind == Kind::responseNotJSON;
  if (!response.succeeded() && !notJSON) {
    DAVAR_LOG("server connection failed");
    return;
  }
  if (response.body.empty()) {
    DAVAR_LOG("data is null");
    storeStrategy(false, nlohmann::json::array());
    return;
  }
  if (notJSON || !response.json) {
    DAVAR_LOG("service error back : the reply is not JSON, or holds more than a reply may");
    return;
  }
  const auto& value = *response.json;
  DAVAR_LOG("service back : " + VeskPlatform::replyExcerpt(value));
  if (!value.is_object()) return;
  const auto exclude = value.find("exclude");
  if (exclude == value.end()) {
    storeStrategy(false, nlohmann::json::array());
    return;
  }
  if (!exclude->is_string()) {
    // Not a list of types the client can read: keep what is stored.
    DAVAR_LOG("strategy kept: exclude is not a text");
    return;
  }
  const auto& text = exclude->get_ref<const std::string&>();
  if (text == "all" || text == "ALL") {
    storeStrategy(true, std::nullopt);
    return;
  }
  storeStrategy(false, excludedTypes(text));
}

// Runs `task` again after 300 s on the main queue, unless the client is shut down meanwhile; the
// timer is kept in `slot` so that shutdown() can cancel it.
void scheduleAgain(VeskPlatform::MainQueue::TimerId Fields::*slot, void (*task)()) {
  auto& shared = state();
  std::lock_guard<std::mutex> lock(shared.mutex);
  const auto generation = shared.generation;
  shared.fields.*slot =
      VeskPlatform::MainQueue::shared().asyncAfter(kRefreshInterval, [generation, task] {
        {
          auto& current = state();
          std::lock_guard<std::mutex> lock(current.mutex);
          if (current.generation != generation) return;  // shut down since
        }
        task();
      });
}

}  // namespace

void Client::loadStoredStrategy() {
  auto& defaults = VeskPlatform::UserDefaults::standard();
  const bool all = defaults.object("strategyAll").has_value();
  std::set<std::string> names;
  if (auto kept = defaults.object("strategyEvents"); kept && kept->is_array()) {
    nlohmann::json taken = nlohmann::json::array();
    for (const auto& item : *kept) {
      if (taken.size() == kMaxExcludedTypes) break;
      if (!item.is_string() || !takenType(item.get_ref<const std::string&>())) continue;
      taken.push_back(item);
      names.insert(item.get<std::string>());
    }
    // A list kept by an earlier version without these bounds: keep it cut from now on.
    if (taken.size() != kept->size()) defaults.set("strategyEvents", taken);
  }
  auto& shared = state();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.fields.strategyAll = all;
  shared.fields.strategyEvents = std::move(names);
}

std::optional<std::string> SdkBiClientTesting::reportStrategyAddress(const Text& channel,
                                                                     const Text& appId) {
  return strategyAddress(channel, appId);
}

void SdkBiClient::getReportStrategy() {
  getReportStrategyOneTime();
  scheduleAgain(&Fields::strategyTimer, &SdkBiClient::getReportStrategy);
}

void SdkBiClient::getReportStrategyOneTime() {
  DAVAR_LOG("getReportStrategyOneTime...");
  auto& shared = state();
  Text channel;
  Text appID;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    channel = shared.fields.channelID;
    appID = shared.fields.appID;
  }
  const auto address = strategyAddress(channel, appID);
  if (!address) return;
  std::shared_ptr<VeskPlatform::HTTPSession> session;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (!shared.fields.session)
      shared.fields.session = std::make_shared<VeskPlatform::HTTPSession>();
    session = shared.fields.session;
    generation = shared.generation;
  }
  VeskPlatform::HTTPRequest request;
  request.url = *address;
  request.method = VeskPlatform::HTTPMethod::get;
  request.parseJSON = true;  // on the session's worker, not on the game's thread
  session->request(std::move(request), [generation](const VeskPlatform::HTTPResponse& response) {
    {
      auto& current = state();
      std::lock_guard<std::mutex> lock(current.mutex);
      if (current.generation != generation) return;  // shut down since
    }
    handleStrategyReply(response);
  });
}

void SdkBiClient::sendHeart() {
  auto& shared = state();
  bool running = false;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    running = shared.fields.isRunning == 1;
  }
  if (running) sendHeartOneTime();
  scheduleAgain(&Fields::heartTimer, &SdkBiClient::sendHeart);
}

void SdkBiClient::sendHeartOneTime() {
  auto& shared = state();
  Message msg;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    const auto& role = shared.fields.roleInfo;
    if (!role || isEmpty(role->roleId())) {
      msg = nullptr;
    } else {
      msg = createMsgLocked(shared.fields, "device.heartbeat", std::nullopt);
      copyRoleFieldsLocked(shared.fields, msg);
    }
  }
  if (msg.is_null()) {
    DAVAR_LOG("no roleId,no send heart");
    return;
  }
  DAVAR_LOG("davar data sendHeart one time...");
  sendMessage(msg);
}

}  // namespace DavarData
