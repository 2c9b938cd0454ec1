#include "platform/kits/AnalyticsKit.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// The event files this process has opened. The first time the process writes to one, or starts an
// instance on it, the kit mends a last line that the end of an earlier process cut short (see
// cutTornLastLine), so that no line of this process is glued to it. Kept for the process; a child
// forked later inherits it, with the files its parent opened and may be writing.
struct Openings {
  std::mutex mutex;  // held across a mend: no line of this process goes into the file meanwhile
  std::set<std::string> paths;
};

Openings& openings() {
  static NeverDestroyed<Openings> shared;  // outlives code that tracks during process exit
  return *shared;
}

// A fork copies only the forking thread: an instance's lock that another thread held at that
// moment would stay held in the child, whose first call on the instance would never return. The
// fork therefore waits until it holds the registry's locks, every instance's and the openings'
// (in the order the kit takes them: registry, live list, instance, openings), and the parent and
// the child both go on with them free. The writer's lock needs none of this: only the process that
// owns the writer takes it.
void lockForFork() {
  Registry& r = registry();
  r.mutex.lock();
  r.liveMutex.lock();
  for (std::mutex* lock : r.liveLocks) lock->lock();
  openings().mutex.lock();
}
void unlockAfterFork() {
  Registry& r = registry();
  openings().mutex.unlock();
  for (std::mutex* lock : r.liveLocks) lock->unlock();
  r.liveMutex.unlock();
  r.mutex.unlock();
}
const bool kLocksFreeAcrossFork =
    ::pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork) == 0;

// A last line without its line end, found when a file was opened: what a process that ended in the
// middle of its write left. It is no event (its end is missing), and a line appended after it would
// be glued to it, so the opening cuts it off.
struct TornLine {
  std::string path;
  std::uint64_t bytes = 0;
  bool cut = false;  // false: the file could not be shortened (the line stays, glued to the next)
};

// Reads the file back from its end to its last line end and cuts off what follows it. Every whole
// line stays as it is; nothing when the file is missing, empty or ends with a line end.
std::optional<TornLine> cutTornLastLine(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;  // missing, or not writable (then no line goes in either)
  std::optional<TornLine> torn;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    constexpr off_t kChunk = 64 * 1024;
    std::vector<char> chunk(static_cast<std::size_t>(std::min<off_t>(kChunk, st.st_size)));
    off_t end = st.st_size;
    std::optional<off_t> kept;  // the length of the whole lines
    while (end > 0) {
      const off_t begin = end > kChunk ? end - kChunk : 0;
      const auto length = static_cast<std::size_t>(end - begin);
      ssize_t n = 0;
      do {
        n = ::pread(fd, chunk.data(), length, begin);
      } while (n < 0 && errno == EINTR);
      if (n != static_cast<ssize_t>(length)) break;  // not read: left as it is
      const void* lineEnd = ::memrchr(chunk.data(), '\n', length);
      if (lineEnd != nullptr) {
        kept = begin + (static_cast<const char*>(lineEnd) - chunk.data()) + 1;
        break;
      }
      end = begin;
      if (end == 0) kept = 0;  // no line end at all: the only line is torn
    }
    if (kept && *kept < st.st_size) {
      torn = TornLine{path, static_cast<std::uint64_t>(st.st_size - *kept),
                      ::ftruncate(fd, *kept) == 0};
    }
  }
  ::close(fd);
  return torn;
}

// Mends the file when this process opens it for the first time; what it cut, if anything.
std::optional<TornLine> openOnce(const std::string& path) {
  Openings& o = openings();
  std::lock_guard<std::mutex> lock(o.mutex);
  if (!o.paths.insert(path).second) return std::nullopt;
  return cutTornLastLine(path);
}

// Logged with every lock of the kit free: a host that reads the log may track from there.
void logTornLine(const TornLine& torn) {
  const std::string name = torn.path.substr(torn.path.rfind('/') + 1);
  OSLog("VeskPlatform", "Analytics")
      .write(OSLogType::error, "event file \"" + name +
                                   "\": its last line was cut short when a process ended, " +
                                   (torn.cut ? "cut off" : "could not be cut off") +
                                   " (1 torn line, " + std::to_string(torn.bytes) + " bytes)");
}

// Appends `text` in one write call, whatever its size, so that the thread returns as soon as the
// kernel took it: a process that ends in the middle of the write may cut it short (its next
// opening mends that), but no thread waits for anything. A write that stops part way (the disk
// full, the file-size limit) has its part cut off again, so that the next line starts a line of
// its own. True when the whole text is in the file.
bool appendWhole(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ssize_t n = 0;
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  const bool whole = n == static_cast<ssize_t>(text.size());
  if (!whole && n > 0) {
    // The append wrote from where the file ended to the descriptor's offset now.
    const off_t after = ::lseek(fd, 0, SEEK_CUR);
    if (after >= n && ::ftruncate(fd, after - n) != 0) {
    }
  }
  ::close(fd);
  return whole;
}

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
// gone at any moment, also in the middle of another thread's write. Every thread then writes its
// line in one append of the whole line and returns (appendWhole): once the write returned, the
// line is whole in the file whenever the process goes; a write that the process's end cuts short
// belongs to a track() that never returned, and its torn tail is cut off at the next opening of
// the file. A line is dropped only when its write fails, counted in the log. So exit work that
// stops and joins a thread that tracks is never held up. A host that loads the kit after
// registering exit work of its own runs that work after the close.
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

  // What a line handed over met on the calling thread, for the caller to log once its locks are
  // free: when it was dropped (its write failed), how many lines were dropped so far with it; the
  // torn last line its file's opening cut off.
  struct Added {
    std::uint64_t dropped = 0;
    std::optional<TornLine> torn;
  };

  // Queues or writes the line.
  [[nodiscard]] Added add(PendingLine line) {
    if (!ownedHere()) return settle(write(line));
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
      if (stopped_ && std::this_thread::get_id() == writer_ && !pending_.empty()) {
        // The writer thread itself tracks (a host's log observer, from a torn line's log entry)
        // while the write-out at exit waits for the lines queued behind: it cannot wait for
        // lines only it writes, so its line goes behind them, and the write-out waits for it too.
        pending_.push_back(std::move(line));
        ++added_;
        return {};
      }
      if (stopped_) {
        // After the write-out (and after the close): behind what the thread still writes, so an
        // instance's lines keep their order, then here, as the process may end once this returns.
        // After the close the thread has nothing left to write: no wait then.
        written_.wait(lock, [&] { return done_ >= added_; });
        const Outcome outcome = write(line);
        if (closedTo()) ++(outcome.written ? afterTheClose_.written : afterTheClose_.dropped);
        return settle(outcome);
      }
      pending_.push_back(std::move(line));
      ++added_;
    }
    wake_.notify_one();
    return {};
  }

  AnalyticsKitTesting::LinesAfterTheClose linesAfterTheClose() {
    std::lock_guard<std::mutex> lock(mutex_);
    return afterTheClose_;
  }

  bool stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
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
  // What writing one line met.
  struct Outcome {
    bool written = false;
    std::optional<TornLine> torn;
  };

  Added settle(Outcome outcome) {
    Added added;
    added.torn = std::move(outcome.torn);
    if (!outcome.written) added.dropped = dropped_.fetch_add(1) + 1;
    return added;
  }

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

  // Run at exit by the owner (a forked copy's exit leaves it to the parent): writes out what is
  // queued, and lines tracked from then on are written by the tracking thread.
  void writeOutAtExit() {
    if (owner_.load() != ::getpid()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_ = true;
    written_.wait(lock, [&] { return done_ >= added_; });
  }

  void run() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writer_ = std::this_thread::get_id();
    }
    for (;;) {
      std::optional<TornLine> torn;
      {
        PendingLine line;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          wake_.wait(lock, [this] { return !pending_.empty(); });
          line = std::move(pending_.front());
          pending_.pop_front();
        }
        torn = write(line).torn;
      }
      // Counted once the line and its memory are let go: when flush() returns, this thread
      // allocates nothing until the next line (or a torn line's log entry), so a fork that follows
      // finds no lock of the allocator held by it (a sanitizer's allocator is not locked across a
      // fork). The log entry comes after the count: a host's log observer may track from it, on
      // this thread, which at exit writes its line at once when nothing is queued (all counted)
      // and else queues it behind the rest (add()).
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
      }
      written_.notify_all();
      if (torn) logTornLine(*torn);
    }
  }

  // The Analytics folder is made inside the app's Library folder, which the tracking thread made
  // when it named the file: an app root removed meanwhile gets nothing written. A forked child and
  // its parent each write their own lines, and may both find the folder missing: the one whose
  // mkdir comes second writes into the folder the other made. The file is mended at its first
  // opening in this process, then the line goes in whole.
  static Outcome write(const PendingLine& pending) {
    Outcome outcome;
    const std::optional<std::string> text = lineOf(pending);
    if (!text) return outcome;
    outcome.torn = openOnce(pending.path);
    outcome.written = appendWhole(pending.path, *text);
    return outcome;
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

  std::atomic<pid_t> owner_{0};            // the process whose writer thread runs
  std::atomic<std::uint64_t> dropped_{0};  // lines whose write failed on the tracking thread
  std::mutex mutex_;
  std::condition_variable wake_;                           // a line was added
  std::condition_variable written_;                        // a line was written
  AnalyticsKitTesting::LinesAfterTheClose afterTheClose_;  // of threads other than `closer_`
  std::deque<PendingLine> pending_;
  std::uint64_t added_ = 0;
  std::uint64_t done_ = 0;
  bool started_ = false;
  bool stopped_ = false;  // written out at exit: lines are written where they are tracked
  bool closed_ = false;   // the kit's last exit handler ran: the process may go at any moment
  std::thread::id closer_;
  std::thread::id writer_;  // the writer thread, once it runs
};

// The kit's last exit handler: registered when the kit is loaded, before the game's statics are
// made, it runs after their destructors.
const bool kClosedAtExit = std::atexit([] { EventFileWriter::shared().closeAtExit(); }) == 0;

// Set while the calling thread logs a dropped line: a host that tracks from the log, and whose
// line is dropped too, is not logged again from inside that log (the count still grows).
thread_local bool tLoggingADrop = false;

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
  const EventFileWriter::Added added = EventFileWriter::shared().add(
      {std::move(path), std::move(time), config_.appId, std::move(event)});
  if (added.dropped == 0 && !added.torn) return;
  // Logged with every lock of the kit free: a host that reads the log may track from there.
  lock.unlock();
  if (added.torn) logTornLine(*added.torn);
  if (added.dropped == 0 || tLoggingADrop) return;
  tLoggingADrop = true;
  OSLog("VeskPlatform", "Analytics")
      .write(OSLogType::error, "event \"" + eventName +
                                   "\" dropped: its line could not be written (" +
                                   std::to_string(added.dropped) + " dropped)");
  tLoggingADrop = false;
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
  std::shared_ptr<AnalyticsInstance> instance;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.requests.push_back(config);
    if (config.appId.empty() || config.serverUrl.empty() || !isPlainFileName(config.instanceName)) {
      return nullptr;
    }
    instance = std::make_shared<AnalyticsInstance>(config);
    r.instances[config.instanceName] = instance;
  }
  // The instance's file is opened here, once a process: a last line that the end of an earlier
  // process cut short is cut off before any line goes in. Logged with the kit's locks free.
  if (const auto torn = openOnce(instance->eventFilePath())) logTornLine(*torn);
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

bool AnalyticsKitTesting::writtenOutAtExit() { return EventFileWriter::shared().stopped(); }

void AnalyticsKit::reset() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.instances.clear();
  r.requests.clear();
}

}  // namespace VeskPlatform
