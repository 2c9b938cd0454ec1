#include "platform/foundation/FileIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/FileIOTesting.h"
#include "platform/foundation/ForkSafety.h"
#include "platform/foundation/NeverDestroyed.h"

namespace VeskPlatform::FileIO {

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

namespace {

// The tests' watch of the writes under one folder (FileIOTesting::WriteWatch). Never destroyed:
// files are written while statics are torn down. Looked at without a lock while off.
struct Watch {
  std::atomic<bool> on{false};
  std::mutex mutex;
  std::condition_variable released;
  std::string folder;  // as the kernel names it, with a '/' at its end
  std::uint64_t bytes = 0;
  bool holding = false;
  int held = 0;
  std::vector<std::string> passing;  // folders whose writers go on while holding, each with a '/'
  // Whether the writer of `path` stops here now (the watch's lock held).
  bool holds(const std::string& path) const {
    if (!holding) return false;
    for (const auto& folder : passing) {
      if (path.compare(0, folder.size(), folder) == 0) return false;
    }
    return true;
  }
};
Watch& watch() {
  static NeverDestroyed<Watch> watched;
  return *watched;
}

// Counts `size` bytes about to be written through `fd` when its file is under the watched folder,
// and holds the writer there while the watch holds writes.
void noteWrite(int fd, std::size_t size) {
  Watch& w = watch();
  if (!w.on.load(std::memory_order_acquire)) return;
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length <= 0) return;
  const std::string path(target, static_cast<std::size_t>(length));
  std::unique_lock<std::mutex> lock(w.mutex);
  if (!w.on.load() || path.compare(0, w.folder.size(), w.folder) != 0) return;
  w.bytes += size;
  if (!w.holds(path)) return;
  ++w.held;
  w.released.wait(lock, [&] { return !w.holds(path); });
  --w.held;
}

bool writeAll(int fd, const std::string& bytes) {
  noteWrite(fd, bytes.size());
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// The file name and the folder of `path` ("." for a bare name).
std::pair<std::string, std::string> splitPath(const std::string& path) {
  std::filesystem::path target(path);
  std::string folder = target.parent_path().string();
  if (folder.empty()) folder = ".";
  return {folder, target.filename().string()};
}

bool isRandomSuffix(const std::string& name, std::size_t from) {
  constexpr std::size_t kRandomLength = 6;  // what mkostemp fills in
  if (name.size() != from + kRandomLength) return false;
  for (std::size_t i = from; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

constexpr const char* kTemporaryMark = ".tmp-";

// "." + target + ".tmp-XXXXXX", or the older "." + target + ".XXXXXX".
bool isTemporaryCopyName(const std::string& name, const std::string& targetName) {
  const std::string stem = "." + targetName;
  if (name.compare(0, stem.size(), stem) != 0) return false;
  const std::string marked = stem + kTemporaryMark;
  if (name.compare(0, marked.size(), marked) == 0 && isRandomSuffix(name, marked.size())) {
    return true;
  }
  return name.size() > stem.size() && name[stem.size()] == '.' &&
         isRandomSuffix(name, stem.size() + 1);
}

}  // namespace

TemporaryCopy createTemporaryCopy(const std::string& path) {
  const auto [folder, name] = splitPath(path);
  TemporaryCopy copy;
  copy.path = joinPath(folder, "." + name + kTemporaryMark + "XXXXXX");
  // mkostemp creates the file 0600 (the umask can only narrow that) and never reuses a name.
  copy.fd = ::mkostemp(copy.path.data(), O_CLOEXEC);
  return copy;
}

namespace {

void syncFolder(const std::string& folder) {
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

// The durable half of an atomic write. A writer's bytes are in the kernel and renamed into place
// before writeFileAtomically returns, which is all a killed process needs; pushing them to storage
// (the file, then its folder's new entry) only matters for a power cut, and costs milliseconds that
// the game's main thread must not spend. One I/O thread does it, in the order the files were
// written. The queue is never destroyed (writers may still save while statics are torn down), and
// flushPendingSyncs (also run at exit) waits until it is empty. A process made by fork has no I/O
// thread of its own: its writes sync on the writer's thread, and it never takes the queue's lock,
// which a thread of its parent may have held at the fork.
//
// The queue keeps at most kMaxDescriptorsAwaitingSync of the written files open. A burst of saves
// that outruns the I/O thread (each sync costs milliseconds, a save microseconds) would otherwise
// hold one descriptor per save until the process has none left, and every open of the app (a
// store's next save, a keychain write, a socket) would fail. A file handed over beyond the bound is
// closed by its writer at once and queued by its path; the I/O thread opens it again to sync it (a
// sync pushes the file's data to storage whichever descriptor wrote it), once per path and batch,
// as the file at that path then is the last one written there. The writer never waits: a bound that
// made it wait for the syncs would put the main thread's saves behind fsync in every burst.
class SyncQueue {
 public:
  static SyncQueue& shared() {
    static NeverDestroyed<SyncQueue> queue;
    return *queue;
  }

  // Whether this process has the I/O thread (started here when it is the first to ask). Decided
  // from the owner alone, before any lock.
  bool available() {
    const pid_t self = ::getpid();
    pid_t owner = 0;
    if (owner_.compare_exchange_strong(owner, self)) {
      std::thread([this] { run(); }).detach();
      std::atexit([] { SyncQueue::shared().flush(); });
      return true;
    }
    return owner == self;  // else a forked copy of the writing process
  }

  // Takes ownership of `fd`, the file written at `path` in `folder`, still open; closes it at once
  // when the queue already holds its share of descriptors. Only in the process that owns the queue.
  void add(int fd, std::string path, std::string folder) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const bool keep = held_.load() < kMaxDescriptorsAwaitingSync;
      if (keep) held_.fetch_add(1);
      jobs_.push_back({keep ? fd : -1, std::move(path), std::move(folder)});
      wake_.notify_one();
      if (keep) return;
    }
    ::close(fd);
  }

  void flush() {
    if (owner_.load() != ::getpid()) return;  // no I/O thread here: each write synced itself
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t target = added_ + jobs_.size();
    idle_.wait(lock, [&] { return done_ >= target; });
  }

  std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(mutex_); }

 private:
  struct Job {
    int fd;  // -1: closed by its writer, synced through `path`
    std::string path;
    std::string folder;
  };

  // Syncs the file now at `path` through a descriptor of its own (a file written beyond the bound).
  static void syncByPath(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // mode without read
    if (fd < 0) return;  // gone (replaced files are synced through their own jobs)
    ::fsync(fd);
    ::close(fd);
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      std::deque<Job> batch;
      batch.swap(jobs_);
      added_ += batch.size();
      lock.unlock();
      // Files first, then each folder once: a burst of saves to one store costs one folder sync.
      std::set<std::string> folders;
      std::set<std::string> byPath;
      for (Job& job : batch) {
        if (job.fd >= 0) {
          ::fsync(job.fd);
          ::close(job.fd);
          held_.fetch_sub(1);
        } else if (byPath.insert(job.path).second) {
          syncByPath(job.path);
        }
        folders.insert(std::move(job.folder));
      }
      for (const std::string& folder : folders) syncFolder(folder);
      lock.lock();
      done_ += batch.size();
      idle_.notify_all();
    }
  }

  std::atomic<pid_t> owner_{0};  // the process whose I/O thread runs
  std::mutex mutex_;             // taken only in that process
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  std::atomic<std::size_t> held_{0};  // descriptors queued or being synced; raised under mutex_
  std::uint64_t added_ = 0;           // jobs taken by the I/O thread
  std::uint64_t done_ = 0;            // jobs synced
};

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& bytes, mode_t mode) {
  const TemporaryCopy copy = createTemporaryCopy(path);
  if (copy.fd < 0) return false;
  // Without the I/O thread (a forked copy of the process) the write syncs here, before the rename.
  const bool syncHere = !SyncQueue::shared().available();
  const bool written = ::fchmod(copy.fd, mode) == 0 && writeAll(copy.fd, bytes) &&
                       (!syncHere || ::fsync(copy.fd) == 0);
  if (!written || ::rename(copy.path.c_str(), path.c_str()) != 0) {
    ::close(copy.fd);
    ::unlink(copy.path.c_str());
    return false;
  }
  if (syncHere) {
    ::close(copy.fd);
    syncFolder(splitPath(path).first);
    return true;
  }
  SyncQueue::shared().add(copy.fd, path, splitPath(path).first);
  return true;
}

void flushPendingSyncs() { SyncQueue::shared().flush(); }

bool appendToFile(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool written = writeAll(fd, bytes);
  return (::close(fd) == 0) && written;
}

namespace {
// The failure a test makes appendAndSync meet (FileIOTesting::failAppends). Never destroyed.
struct AppendFault {
  std::atomic<bool> set{false};
  std::mutex mutex;
  FileIOTesting::AppendFailure failure;  // under mutex
};
AppendFault& appendFault() {
  static NeverDestroyed<AppendFault> fault;
  return *fault;
}
std::optional<FileIOTesting::AppendFailure> appendFailure() {
  AppendFault& fault = appendFault();
  if (!fault.set.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard<std::mutex> lock(fault.mutex);
  if (!fault.set.load(std::memory_order_relaxed)) return std::nullopt;
  return fault.failure;
}
}  // namespace

bool appendAndSync(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return false;
  struct stat before {};
  if (::fstat(fd, &before) != 0) {
    ::close(fd);
    return false;
  }
  const bool syncHere = !SyncQueue::shared().available();
  bool written = false;
  const auto failure = appendFailure();
  if (failure)
    writeAll(fd, bytes.substr(0, failure->written));  // and fails
  else
    written = writeAll(fd, bytes);
  if (!written || (syncHere && ::fsync(fd) != 0)) {
    // What reached the file of a torn write goes again, so that the next append starts where
    // this one did (the caller makes one append of a file at a time). Should the cut fail too,
    // the file's reader meets a torn line.
    if ((failure && failure->cutFails) || ::ftruncate(fd, before.st_size) != 0) {
    }
    ::close(fd);
    return false;
  }
  if (syncHere) {
    ::close(fd);
    syncFolder(splitPath(path).first);
    return true;
  }
  SyncQueue::shared().add(fd, path, splitPath(path).first);
  return true;
}

bool overwriteTail(const std::string& path, std::size_t size, std::size_t at,
                   const std::string& bytes) {
  if (at > size || bytes.size() < size - at) return false;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat facts {};
  std::string tail(size - at, '\0');
  if (::fstat(fd, &facts) != 0 || static_cast<std::size_t>(facts.st_size) != size ||
      ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(at)) !=
          static_cast<ssize_t>(tail.size())) {
    ::close(fd);
    return false;
  }
  const bool syncHere = !SyncQueue::shared().available();
  const bool written = ::lseek(fd, static_cast<off_t>(at), SEEK_SET) == static_cast<off_t>(at) &&
                       writeAll(fd, bytes) && (!syncHere || ::fsync(fd) == 0);
  if (!written) {
    // The tail goes back and what was added is cut off, so the file ends as it did. Should that
    // fail too, the file's reader meets a torn end.
    if (::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(at)) !=
            static_cast<ssize_t>(tail.size()) ||
        ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    }
    ::close(fd);
    return false;
  }
  if (syncHere) {
    ::close(fd);
    return true;
  }
  SyncQueue::shared().add(fd, path, splitPath(path).first);
  return true;
}

std::size_t removeStaleTemporaryCopies(const std::string& path) {
  const auto [folder, name] = splitPath(path);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    if (isTemporaryCopyName(entry->d_name, name)) stale.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::size_t removed = 0;
  for (const auto& copy : stale) {
    removed += ::unlink(joinPath(folder, copy).c_str()) == 0;
  }
  return removed;
}

namespace {
// The paths swept in this process. Never destroyed: stores open during exit.
struct Swept {
  std::mutex mutex;
  pid_t owner = 0;  // the process the paths were swept in
  std::set<std::string> paths;
};
Swept& swept() {
  static NeverDestroyed<Swept> swept;
  return *swept;
}
std::mutex& sweptMutex() { return swept().mutex; }
const bool kSweptFreeAcrossFork = keepFreeAcrossFork<sweptMutex>();
}  // namespace

std::size_t removeStaleTemporaryCopiesOnce(const std::string& path) {
  Swept& done = swept();
  // Held through the sweep, so that a second caller finds it done, not under way.
  std::lock_guard<std::mutex> lock(done.mutex);
  if (done.owner != ::getpid()) {
    done.owner = ::getpid();
    done.paths.clear();
  }
  if (!done.paths.insert(path).second) return 0;
  return removeStaleTemporaryCopies(path);
}

std::optional<std::string> setAside(const std::string& path) {
  std::string aside = path + ".damaged";
  if (::rename(path.c_str(), aside.c_str()) != 0) return std::nullopt;
  return aside;
}

namespace {
std::string copyName(const std::string& path, int n) {
  return path + ".damaged" + (n == 1 ? std::string() : "-" + std::to_string(n));
}
constexpr int kMostCopies = 1000;
}  // namespace

std::optional<std::string> keepCopy(const std::string& path, const std::string& bytes) {
  const TemporaryCopy copy = createTemporaryCopy(path);
  if (copy.fd < 0) return std::nullopt;
  // Synced before it gets its name: a copy is rare, and it must outlive the file it was made of.
  const bool written = writeAll(copy.fd, bytes) && ::fsync(copy.fd) == 0;
  ::close(copy.fd);
  // Each name is taken only when nothing is there (renameat2's no-replace, or a hard link where
  // the file system lacks it), so two writers never take the same one either.
  for (int n = 1; written && n <= kMostCopies; ++n) {
    const std::string name = copyName(path, n);
    if (::renameat2(AT_FDCWD, copy.path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0 ||
        ((errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) &&
         ::link(copy.path.c_str(), name.c_str()) == 0 && ::unlink(copy.path.c_str()) == 0)) {
      syncFolder(splitPath(path).first);
      return name;
    }
    if (errno != EEXIST) break;
  }
  ::unlink(copy.path.c_str());
  return std::nullopt;
}

std::optional<std::string> newestCopy(const std::string& path) {
  std::optional<std::string> newest;
  for (int n = 1; n <= kMostCopies; ++n) {
    std::string name = copyName(path, n);
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) break;
    newest = std::move(name);
  }
  return newest;
}

bool makeDirectories(const std::string& path, mode_t mode, bool enforceMode) {
  std::error_code ec;
  bool existed = std::filesystem::is_directory(path, ec);
  if (!existed) {
    std::filesystem::create_directories(path, ec);
    if (ec && !std::filesystem::is_directory(path)) return false;
    return ::chmod(path.c_str(), mode) == 0;
  }
  if (enforceMode) return ::chmod(path.c_str(), mode) == 0;
  return true;
}

namespace {
// The folders made so far: path -> whether its mode was enforced. Never destroyed: stores may save
// while statics are torn down.
struct MadeFolders {
  std::mutex mutex;
  std::map<std::string, bool> paths;
};
MadeFolders& madeFolders() {
  static NeverDestroyed<MadeFolders> made;
  return *made;
}
std::mutex& madeFoldersMutex() { return madeFolders().mutex; }
const bool kMadeFoldersFreeAcrossFork = keepFreeAcrossFork<madeFoldersMutex>();
}  // namespace

bool makeDirectoriesOnce(const std::string& path, mode_t mode, bool enforceMode) {
  MadeFolders& made = madeFolders();
  std::lock_guard<std::mutex> lock(made.mutex);
  const auto known = made.paths.find(path);
  if (known != made.paths.end() && (known->second || !enforceMode)) return true;
  if (!makeDirectories(path, mode, enforceMode)) return false;
  made.paths[path] = enforceMode;
  return true;
}

std::string joinPath(const std::string& folder, const std::string& component) {
  if (folder.empty()) return component;
  if (folder.back() == '/') return folder + component;
  return folder + "/" + component;
}

}  // namespace VeskPlatform::FileIO

std::unique_lock<std::mutex> VeskPlatform::FileIOTesting::holdSyncQueue() {
  return VeskPlatform::FileIO::SyncQueue::shared().hold();
}

namespace VeskPlatform {

FileIOTesting::WriteWatch::WriteWatch(const std::string& folder) {
  auto& w = FileIO::watch();
  std::error_code ec;
  const auto named = std::filesystem::weakly_canonical(folder, ec);
  std::lock_guard<std::mutex> lock(w.mutex);
  w.folder = (ec ? folder : named.string()) + "/";
  w.bytes = 0;
  w.holding = false;
  w.passing.clear();
  w.on = true;
}

FileIOTesting::WriteWatch::~WriteWatch() {
  auto& w = FileIO::watch();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.on = false;
    w.holding = false;
  }
  w.released.notify_all();
}

std::uint64_t FileIOTesting::WriteWatch::bytes() const {
  auto& w = FileIO::watch();
  std::lock_guard<std::mutex> lock(w.mutex);
  return w.bytes;
}

void FileIOTesting::WriteWatch::hold() {
  auto& w = FileIO::watch();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.holding = true;
  w.passing.clear();
}

void FileIOTesting::WriteWatch::releaseUnder(const std::string& folder) {
  auto& w = FileIO::watch();
  std::error_code ec;
  const auto named = std::filesystem::weakly_canonical(folder, ec);
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.passing.push_back((ec ? folder : named.string()) + "/");
  }
  w.released.notify_all();
}

void FileIOTesting::WriteWatch::release() {
  auto& w = FileIO::watch();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.holding = false;
  }
  w.released.notify_all();
}

int FileIOTesting::WriteWatch::held() const {
  auto& w = FileIO::watch();
  std::lock_guard<std::mutex> lock(w.mutex);
  return w.held;
}

}  // namespace VeskPlatform
std::shared_ptr<void> VeskPlatform::FileIOTesting::failAppends(AppendFailure failure) {
  auto& fault = VeskPlatform::FileIO::appendFault();
  {
    std::lock_guard<std::mutex> lock(fault.mutex);
    fault.failure = failure;
    fault.set.store(true, std::memory_order_release);
  }
  return std::shared_ptr<void>(&fault, [](void* held) {
    auto& fault = *static_cast<VeskPlatform::FileIO::AppendFault*>(held);
    std::lock_guard<std::mutex> lock(fault.mutex);
    fault.set.store(false, std::memory_order_release);
  });
}
