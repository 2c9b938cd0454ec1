#include "platform/kits/AnalyticsKit.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <set>
#include <thread>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/kits/AnalyticsKitTesting.h"
#include "platform/kits/KitCallLog.h"
#include "platform/kits/KitIdentifiers.h"
#include "platform/logging/OSLog.h"

namespace VeskPlatform {

namespace {

// A name that can only ever be a file inside the Analytics folder.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

struct Registry {
  std::mutex mutex;  // the two below
  std::map<std::string, std::shared_ptr<AnalyticsInstance>> instances;
  std::vector<AnalyticsConfig> requests;
  // The lock of every instance alive (also of those no longer registered, which their holders
  // still track with).
  std::mutex liveMutex;
  std::set<std::mutex*> liveLocks;
};

Registry& registry() {
  static NeverDestroyed<Registry> shared;  // outlives code that tracks during process exit
  return *shared;
}

// A fork copies only the forking thread: an instance's lock that another thread held at that
// moment would stay held in the child, whose first call on the instance would never return. The
// fork therefore waits until it holds the registry's locks and every instance's (in the order the
// kit takes them: registry, live list, instance), and the parent and the child both go on with
// them free. The writer's lock needs none of this: only the process that owns the writer takes it.
void lockForFork() {
  Registry& r = registry();
  r.mutex.lock();
  r.liveMutex.lock();
  for (std::mutex* lock : r.liveLocks) lock->lock();
}
void unlockAfterFork() {
  Registry& r = registry();
  for (std::mutex* lock : r.liveLocks) lock->unlock();
  r.liveMutex.unlock();
  r.mutex.unlock();
}
const bool kLocksFreeAcrossFork =
    ::pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork) == 0;

// One event on its way to its file: everything the line holds, taken when it was tracked.
struct PendingLine {
  std::string path;
  std::string time;
  std::string appId;
  std::shared_ptr<const AnalyticsEvent> event;
};

// The kit's own thread: it turns the events of every instance into JSON lines and appends them to
// their files, one at a time in the order they were handed over, so the thread that tracks pays
// for neither the text nor the file. Started with the first event, by the process that owns it
// from then on, and kept for the process.
//
// The process's end. Its exit handlers and static destructors run on the thread that ends it
// while the other threads go on tracking, until the process is gone; every line whose track()
// returned must be whole in its file by then. So: the queue is written out by an exit handler
// registered with the first line (writeOutAtExit); lines tracked after that are written on the
// tracking thread before track() returns (also when the first line comes after the exit handlers
// ran). The last of the kit's exit handlers (closeAtExit, registered when the kit is loaded, so it
// runs after the game's static destructors) closes the files: from then on the process may be
// gone at any moment, also in the middle of another thread's write. The thread that ends the
// process writes its lines as before (nothing stops it mid-write). Another thread that tracks then
// writes its line in one append only where the process's end cannot cut it (writeAfterTheClose),
// and otherwise drops it and counts it in the log; either way its track() returns at once, so
// that exit work that stops and joins a thread that tracks is never held up. A host that loads
// the kit after registering exit work of its own runs that work after the close.
//
// A process made by fork has no writer thread of its own and never waits on its parent's: it
// writes its lines on the tracking thread and leaves the lines it inherited queued to the parent,
// which writes them.
class EventFileWriter {
 public:
  static EventFileWriter& shared() {
    static NeverDestroyed<EventFileWriter> writer;  // the thread may outlive static teardown
    return *writer;
  }

  // Queues or writes the line. Returns 0, or, when the line was dropped (tracked after the close
  // on a thread other than the one that ends the process, and not writable whole then), how many
  // lines were dropped so far with this one: the caller logs that once its locks are free.
  [[nodiscard]] std::uint64_t add(PendingLine line) {
    if (!ownedHere()) {
      write(line);
      return 0;
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!started_) {
        started_ = true;
        // A process already past its exit handlers refuses a new one: no write-out at exit is to
        // come, so this line and every later one are written where they are tracked.
        if (!closed_ && std::atexit([] { EventFileWriter::shared().writeOutAtExit(); }) == 0) {
          std::thread([this] { run(); }).detach();
        } else {
          stopped_ = true;
        }
      }
      if (stopped_) {
        // After the write-out (and after the close): behind what the thread still writes, so an
        // instance's lines keep their order, then here, as the process may end once this returns.
        written_.wait(lock, [&] { return done_ >= added_; });
        if (closedTo()) return writeAfterTheClose(line);
        write(line);
        return 0;
      }
      pending_.push_back(std::move(line));
      ++added_;
    }
    wake_.notify_one();
    return 0;
  }

  AnalyticsKitTesting::LinesAfterTheClose linesAfterTheClose() {
    std::lock_guard<std::mutex> lock(mutex_);
    return afterTheClose_;
  }

  void flush() {
    if (owner_.load() != ::getpid()) return;  // no writer thread here: every line is written
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t target = added_;
    written_.wait(lock, [&] { return done_ >= target; });
  }

  // Registered when the kit is loaded (below). Claims the writer for this process when no line
  // came yet, so that a first line after it finds it closed too.
  void closeAtExit() {
    const pid_t self = ::getpid();
    pid_t owner = 0;
    if (!owner_.compare_exchange_strong(owner, self) && owner != self) return;  // a forked copy
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_ = true;
    closed_ = true;
    closer_ = std::this_thread::get_id();
    written_.wait(lock, [&] { return done_ >= added_; });
  }

 private:
  // Whether this process queues its lines for a writer thread of its own: the first process to
  // track owns the writer; a forked copy of it does not (its memory says another process does).
  // The writer's lock is taken only by the owner, so a copy made while the parent's thread held
  // it never waits for it.
  bool ownedHere() {
    const pid_t self = ::getpid();
    pid_t owner = 0;
    return owner_.compare_exchange_strong(owner, self) || owner == self;
  }

  // Whether the files are closed to the calling thread: to every thread but the one that ends the
  // process, once the kit's last exit handler ran. Under mutex_.
  bool closedTo() const { return closed_ && std::this_thread::get_id() != closer_; }

  // A line tracked after the close on a thread that does not end the process, which may be gone
  // in the middle of this thread's write. The kernel copies a write into a file a page at a time
  // and stops between pages for a process that is ending, never within one: a write that stays
  // inside one kUncutBlock of the file (a page, or a part of one) is there whole or not at all.
  // The line is written in one append when it fits in what is left of the file's last block, and
  // is dropped otherwise (or when it cannot be written). Under mutex_, which every writer holds
  // from the close on (the writer thread has nothing left to write), so the end of the file found
  // is where the line goes. Returns 0 when written, else the lines dropped so far.
  std::uint64_t writeAfterTheClose(const PendingLine& pending) {
    const std::optional<std::string> text = lineOf(pending);
    if (text && appendWithinOneBlock(pending.path, *text)) {
      ++afterTheClose_.written;
      return 0;
    }
    return ++afterTheClose_.dropped;
  }

  // Run at exit by the owner (a forked copy's exit leaves it to the parent): writes out what is
  // queued, and lines tracked from then on are written by the tracking thread.
  void writeOutAtExit() {
    if (owner_.load() != ::getpid()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_ = true;
    written_.wait(lock, [&] { return done_ >= added_; });
  }

  void run() {
    for (;;) {
      PendingLine line;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !pending_.empty(); });
        line = std::move(pending_.front());
        pending_.pop_front();
      }
      write(line);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
      }
      written_.notify_all();
    }
  }

  // The Analytics folder is made inside the app's Library folder, which the tracking thread made
  // when it named the file: an app root removed meanwhile gets nothing written. A forked child and
  // its parent each write their own lines, and may both find the folder missing: the one whose
  // mkdir comes second writes into the folder the other made.
  static void write(const PendingLine& pending) {
    if (const auto text = lineOf(pending)) FileIO::appendToFile(pending.path, *text, 0600);
  }

  // The event's line, once its folder is there; nothing when the folder cannot be made.
  static std::optional<std::string> lineOf(const PendingLine& pending) {
    const std::string folder = pending.path.substr(0, pending.path.rfind('/'));
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
      if (::mkdir(folder.c_str(), 0700) == 0) {
        if (::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
      } else if (errno != EEXIST || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::nullopt;
      }
    } else if (!S_ISDIR(st.st_mode)) {
      return std::nullopt;
    }
    const AnalyticsEvent& event = *pending.event;
    nlohmann::json line = {{"time", pending.time},
                           {"app_id", pending.appId},
                           {"event", event.name},
                           {"distinct_id", event.distinctId},
                           {"properties", event.properties}};
    if (event.accountId) line["account_id"] = *event.accountId;
    return JSONText::dump(line) + "\n";
  }

  // Appends `text` in one write when it fits in the rest of the file's last kUncutBlock; false,
  // with the file as it was, otherwise.
  static bool appendWithinOneBlock(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    bool whole = false;
    if (::fstat(fd, &st) == 0 &&
        static_cast<std::size_t>(st.st_size % kUncutBlock) + text.size() <= kUncutBlock) {
      ssize_t n = 0;
      do {
        n = ::write(fd, text.data(), text.size());
      } while (n < 0 && errno == EINTR);
      whole = n == static_cast<ssize_t>(text.size());
      // A write cut short (the disk full): its part goes again.
      if (!whole && n > 0 && ::ftruncate(fd, st.st_size) != 0) {
      }
    }
    ::close(fd);
    return whole;
  }

  // The smallest page of the systems the kit runs on: a page of any of them is made of whole
  // blocks of this size.
  static constexpr std::size_t kUncutBlock = 4096;

  std::atomic<pid_t> owner_{0};  // the process whose writer thread runs
  std::mutex mutex_;
  std::condition_variable wake_;        // a line was added
  std::condition_variable written_;     // a line was written
  AnalyticsKitTesting::LinesAfterTheClose afterTheClose_;  // of threads other than `closer_`
  std::deque<PendingLine> pending_;
  std::uint64_t added_ = 0;
  std::uint64_t done_ = 0;
  bool started_ = false;
  bool stopped_ = false;  // written out at exit: lines are written where they are tracked
  bool closed_ = false;   // the kit's last exit handler ran: the process may go at any moment
  std::thread::id closer_;
};

// The kit's last exit handler: registered when the kit is loaded, before the game's statics are
// made, it runs after their destructors.
const bool kClosedAtExit = std::atexit([] { EventFileWriter::shared().closeAtExit(); }) == 0;

}  // namespace

AnalyticsInstance::AnalyticsInstance(AnalyticsConfig config)
    : config_(std::move(config)), distinctId_(KitIdentifiers::randomUUID()) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.liveMutex);
  r.liveLocks.insert(&mutex_);
}

AnalyticsInstance::~AnalyticsInstance() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.liveMutex);
  r.liveLocks.erase(&mutex_);
}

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
  // The provider replaced goes once the lock is free: what it holds (another instance, say) may
  // take locks of its own when it is destroyed.
  std::lock_guard<std::mutex> lock(mutex_);
  dynamic_.swap(provider);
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

  // Named and stamped here, on the tracking thread: the app root and the clock of the moment.
  std::string path = eventFilePath();
  std::string time = utcTimestamp();

  std::unique_lock<std::mutex> lock(mutex_);
  auto event = std::make_shared<AnalyticsEvent>(
      AnalyticsEvent{eventName, superProperties_, distinctId_, accountId_});
  if (dynamicProperties.is_object()) event->properties.update(dynamicProperties);
  if (properties.is_object()) event->properties.update(properties);
  calls_.push({"track", {{"event", eventName}, {"properties", properties}}});
  events_.push(event);
  // Handed over under the lock, so an instance's lines keep the order of its events.
  const std::uint64_t dropped = EventFileWriter::shared().add(
      {std::move(path), std::move(time), config_.appId, std::move(event)});
  if (dropped == 0) return;
  // Logged with every lock of the kit free: a host that reads the log may track from there.
  lock.unlock();
  OSLog("VeskPlatform", "Analytics")
      .write(OSLogType::error, "event \"" + eventName +
                                   "\" dropped: tracked while the process ends, its line could "
                                   "not be written whole (" +
                                   std::to_string(dropped) + " dropped)");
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
  return FileIO::joinPath(AppContainer::libraryDirectory(),
                          "Analytics/" + config_.instanceName + ".jsonl");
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

void AnalyticsKit::flush() { EventFileWriter::shared().flush(); }

AnalyticsKitTesting::LinesAfterTheClose AnalyticsKitTesting::linesAfterTheClose() {
  return EventFileWriter::shared().linesAfterTheClose();
}

void AnalyticsKit::reset() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.instances.clear();
  r.requests.clear();
}

}  // namespace VeskPlatform
