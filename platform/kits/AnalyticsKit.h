#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/RecentItems.h"
#include "platform/kits/VeskKitsExport.h"

namespace VeskPlatform {

// What an analytics instance is started from.
struct VESKKITS_EXPORT AnalyticsConfig {
  std::string instanceName;  // also the name of the instance's event file
  std::string appId;
  std::string serverUrl;
};

// One call made on an instance, as it was made. `argument` is the call's argument: the
// properties of setSuperProperties, the account id of login, {"event", "properties"} of track,
// null for the others.
struct VESKKITS_EXPORT AnalyticsCall {
  std::string operation;  // "clearSuperProperties", "setSuperProperties",
                          // "setDynamicSuperProperties", "login", "logout", "track"
  nlohmann::json argument;
};

// An event as the instance built it.
struct VESKKITS_EXPORT AnalyticsEvent {
  std::string name;
  nlohmann::json properties;  // super, then dynamic super, then the event's own properties
  std::string distinctId;
  std::optional<std::string> accountId;  // the logged-in account at the time, if any
};

// One started analytics instance. Headless: nothing is uploaded. The latest kRecordLimit calls and
// events are kept for tests (older ones are dropped, so a long session does not grow), and every
// tracked event is also appended as one JSON line to
// <app root>/Library/Analytics/<instance name>.jsonl (mode 0600) so a person can read what was
// tracked. track() builds the event on the calling thread (the dynamic provider runs there,
// outside the instance's lock) and hands it to the kit's own thread, which writes the lines of all
// instances in the order they were tracked; AnalyticsKit::flush() waits for them. Every tracked
// line is in its file before the process ends: the lines still queued are written at exit, and
// those tracked after that, or in a forked child, are written by the thread that tracks them.
// Once the kit's last exit handler closed the files, the process may be gone at any moment: every
// thread's track() then writes its line in one append of the whole line and returns, so the line
// is whole in the file once track() returned, and no thread that tracks waits for the process to
// go. A write that the process's end cuts short (its track() never returned) leaves a torn last
// line: the file's next opening (the instance's start, or the first line a process writes to it)
// cuts it off and logs it. A line is dropped only when its write fails, and track() then logs it
// with the count of lines dropped so far.
// Safe to use from any thread, and in a child forked while other threads used it.
class VESKKITS_EXPORT AnalyticsInstance {
 public:
  using DynamicSuperProperties = std::function<nlohmann::json()>;

  // How many of the latest calls, and of the latest events, are kept for reading back.
  static constexpr std::size_t kRecordLimit = 256;

  explicit AnalyticsInstance(AnalyticsConfig config);
  ~AnalyticsInstance();
  AnalyticsInstance(const AnalyticsInstance&) = delete;
  AnalyticsInstance& operator=(const AnalyticsInstance&) = delete;

  const AnalyticsConfig& config() const { return config_; }

  void clearSuperProperties();
  // Adds the members of an object to the super properties (replacing same keys); anything else is
  // ignored.
  void setSuperProperties(const nlohmann::json& properties);
  // Called each time an event is built; its object result goes between the super properties and
  // the event's own. An empty function removes it.
  void setDynamicSuperProperties(DynamicSuperProperties provider);
  void login(const std::string& accountId);
  void logout();
  void track(const std::string& eventName, const nlohmann::json& properties);
  // A random id made when the instance starts, kept for its life.
  std::string distinctId() const;

  // Read back: the latest kRecordLimit, oldest first. An event is here once track() returned; its
  // line is in the event file after the next AnalyticsKit::flush().
  std::vector<AnalyticsCall> calls() const;
  std::vector<AnalyticsEvent> events() const;
  nlohmann::json superProperties() const;
  std::optional<std::string> accountId() const;
  std::string eventFilePath() const;

 private:
  const AnalyticsConfig config_;
  const std::string distinctId_;
  mutable std::mutex mutex_;
  nlohmann::json superProperties_ = nlohmann::json::object();
  DynamicSuperProperties dynamic_;
  std::optional<std::string> accountId_;
  RecentItems<AnalyticsCall> calls_{kRecordLimit};
  RecentItems<std::shared_ptr<const AnalyticsEvent>> events_{
      kRecordLimit};  // shared with the writer
};

// The analytics kit: starts named instances. Thread-safe.
class VESKKITS_EXPORT AnalyticsKit {
 public:
  // A new instance, registered under its name (replacing an earlier one of that name); nothing
  // when the app id or the server address is empty or the name is not a plain file name. The first
  // start on an event file in a process opens it: a last line without its line end (a write cut
  // short by the end of an earlier process) is cut off and logged; the whole lines stay.
  static std::shared_ptr<AnalyticsInstance> start(const AnalyticsConfig& config);
  // The instance last started under `instanceName`, or nothing.
  static std::shared_ptr<AnalyticsInstance> instance(const std::string& instanceName);
  // Every start request in order, also the refused ones.
  static std::vector<AnalyticsConfig> startRequests();
  // Returns once every event tracked before the call is in its event file (or could not be
  // written). For readers of the files while the process runs: tests, and a host that shows them
  // as they come. The process's end needs no call.
  static void flush();
  static void reset();  // for tests: forget every instance and request
};

}  // namespace VeskPlatform
