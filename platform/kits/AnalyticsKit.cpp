#include "platform/kits/AnalyticsKit.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/JSONText.h"
#include "platform/kits/KitIdentifiers.h"

namespace VeskPlatform {

namespace {

// A name that can only ever be a file inside the Analytics folder.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// "2024-03-01T00:05:09.042Z": the clock's wall time in UTC with milliseconds.
std::string utcTimestamp() {
  const auto wall = Clock::current()->wallNow();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

// One line to add to an instance's event file: what it is made of, taken when the event was
// tracked. The event is shared with the instance's record of recent events, not copied.
struct PendingLine {
  std::string path;
  std::string time;
  std::string appId;
  std::shared_ptr<const AnalyticsEvent> event;
};

void appendLine(const PendingLine& pending) {
  const std::string folder = pending.path.substr(0, pending.path.rfind('/'));
  if (!FileIO::makeDirectories(folder, 0700)) return;
  const AnalyticsEvent& event = *pending.event;
  nlohmann::json line = {{"time", pending.time},
                         {"app_id", pending.appId},
                         {"event", event.name},
                         {"distinct_id", event.distinctId},
                         {"properties", event.properties}};
  if (event.accountId) line["account_id"] = *event.accountId;
  const std::string bytes = JSONText::dump(line) + "\n";
  const int fd = ::open(pending.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  FILE* file = ::fdopen(fd, "a");
  if (!file) {
    ::close(fd);
    return;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// The kit's writer: event lines are queued by the tracking thread and appended, in the order
// queued, by one thread of the kit's own, started with the first line, so tracking never waits for
// the file. `flush` waits until every line queued before it is in its file; it runs when a reader
// asks for an event file and at process exit. After the exit flush, and in a forked child (which
// has no writer thread), lines are appended on the tracking thread. Leaked on purpose: it
// outlives code that tracks during process exit.
class EventWriter {
 public:
  static EventWriter& shared() {
    static EventWriter* writer = [] {
      auto* created = new EventWriter;
      ::pthread_atfork([] { shared().mutex_.lock(); }, [] { shared().mutex_.unlock(); },
                       [] { shared().afterForkInChild(); });
      ::atexit([] { shared().flushAndStop(); });
      return created;
    }();
    return *writer;
  }

  void append(PendingLine pending) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!queueing_) {
      lock.unlock();
      appendLine(pending);
      return;
    }
    queue_.push_back(std::move(pending));
    ++unwritten_;
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    wake_.notify_one();
  }

  void flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [this] { return unwritten_ == 0; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      std::deque<PendingLine> batch;
      batch.swap(queue_);
      lock.unlock();
      for (const auto& pending : batch) appendLine(pending);
      lock.lock();
      unwritten_ -= batch.size();
      if (unwritten_ == 0) written_.notify_all();
    }
  }

  void flushAndStop() {
    std::unique_lock<std::mutex> lock(mutex_);
    queueing_ = false;
    written_.wait(lock, [this] { return unwritten_ == 0; });
  }

  // The child of a fork has the parent's queue but no writer: the parent writes those lines, and
  // the child appends its own directly.
  void afterForkInChild() {
    mutex_.unlock();
    queue_.clear();
    unwritten_ = 0;
    queueing_ = false;
  }

  std::mutex mutex_;
  std::condition_variable wake_;     // lines were queued
  std::condition_variable written_;  // every queued line is written
  std::deque<PendingLine> queue_;
  std::size_t unwritten_ = 0;  // queued and not yet written
  bool started_ = false;
  bool queueing_ = true;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<AnalyticsInstance>> instances;
  std::vector<AnalyticsConfig> requests;
};

Registry& registry() {
  static Registry* shared = new Registry;  // outlives code that tracks during process exit
  return *shared;
}

}  // namespace

AnalyticsInstance::AnalyticsInstance(AnalyticsConfig config)
    : config_(std::move(config)), distinctId_(KitIdentifiers::randomUUID()) {}

void AnalyticsInstance::clearSuperProperties() {
  std::lock_guard<std::mutex> lock(mutex_);
  superProperties_ = nlohmann::json::object();
  calls_.push({"clearSuperProperties", nullptr});
}

void AnalyticsInstance::setSuperProperties(const nlohmann::json& properties) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (properties.is_object()) superProperties_.update(properties);
  calls_.push({"setSuperProperties", properties});
}

void AnalyticsInstance::setDynamicSuperProperties(DynamicSuperProperties provider) {
  std::lock_guard<std::mutex> lock(mutex_);
  dynamic_ = std::move(provider);
  calls_.push({"setDynamicSuperProperties", nullptr});
}

void AnalyticsInstance::login(const std::string& accountId) {
  std::lock_guard<std::mutex> lock(mutex_);
  accountId_ = accountId;
  calls_.push({"login", accountId});
}

void AnalyticsInstance::logout() {
  std::lock_guard<std::mutex> lock(mutex_);
  accountId_.reset();
  calls_.push({"logout", nullptr});
}

void AnalyticsInstance::track(const std::string& eventName, const nlohmann::json& properties) {
  DynamicSuperProperties provider;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    provider = dynamic_;
  }
  // The provider is the caller's code: run it without holding the lock.
  const nlohmann::json dynamicProperties = provider ? provider() : nlohmann::json();

  std::lock_guard<std::mutex> lock(mutex_);
  AnalyticsEvent event{eventName, superProperties_, distinctId_, accountId_};
  if (dynamicProperties.is_object()) event.properties.update(dynamicProperties);
  if (properties.is_object()) event.properties.update(properties);
  calls_.push({"track", {{"event", eventName}, {"properties", properties}}});
  auto shared = std::make_shared<const AnalyticsEvent>(std::move(event));
  appendToFile(shared);
  events_.push(std::move(shared));
}

std::string AnalyticsInstance::distinctId() const { return distinctId_; }

std::vector<AnalyticsCall> AnalyticsInstance::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_.snapshot();
}

std::vector<AnalyticsEvent> AnalyticsInstance::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<AnalyticsEvent> events;
  for (const auto& event : events_.snapshot()) events.push_back(*event);
  return events;
}

nlohmann::json AnalyticsInstance::superProperties() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return superProperties_;
}

std::optional<std::string> AnalyticsInstance::accountId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accountId_;
}

std::string AnalyticsInstance::eventFilePath() const {
  EventWriter::shared().flush();
  return filePath();
}

std::string AnalyticsInstance::filePath() const {
  return FileIO::joinPath(AppContainer::libraryDirectory(),
                          "Analytics/" + config_.instanceName + ".jsonl");
}

// Called with the lock held, so the lines of one instance are queued in the order of its events.
void AnalyticsInstance::appendToFile(std::shared_ptr<const AnalyticsEvent> event) const {
  EventWriter::shared().append({filePath(), utcTimestamp(), config_.appId, std::move(event)});
}

std::shared_ptr<AnalyticsInstance> AnalyticsKit::start(const AnalyticsConfig& config) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.requests.push_back(config);
  if (config.appId.empty() || config.serverUrl.empty() || !isPlainFileName(config.instanceName)) {
    return nullptr;
  }
  auto instance = std::make_shared<AnalyticsInstance>(config);
  r.instances[config.instanceName] = instance;
  return instance;
}

std::shared_ptr<AnalyticsInstance> AnalyticsKit::instance(const std::string& instanceName) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.instances.find(instanceName);
  return it == r.instances.end() ? nullptr : it->second;
}

std::vector<AnalyticsConfig> AnalyticsKit::startRequests() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.requests;
}

void AnalyticsKit::flush() { EventWriter::shared().flush(); }

void AnalyticsKit::reset() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.instances.clear();
  r.requests.clear();
}

}  // namespace VeskPlatform
