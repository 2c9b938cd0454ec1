// Where the stores' writes reach storage: the bytes are in place when the save returns, and the
// syncs run on the platform's I/O thread, never on the saving thread; a forked child, which has no
// I/O thread, syncs its own and never waits for the parent's.
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/FileIOTesting.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/UserDefaults.h"
#include "support/BusyThreads.h"
#include "support/ChildProcess.h"
#include "support/TestApp.h"
#include "support/listener/OwnProcess.h"

using namespace VeskPlatform;

namespace {

// Every fsync of the process, by the thread that asked for it.
std::mutex gSyncMutex;
std::vector<std::thread::id> gSyncThreads;

// While closed (in a child that closes it before its first save), the syncs of every thread but
// the one that closed it wait: the I/O thread stands still, as it does behind a slow disk.
std::mutex gGateMutex;
std::condition_variable gGateOpened;
bool gGateClosed = false;
std::thread::id gGateKeeper;

// Tests of this program fork writers while the I/O thread syncs: a fork never copies the record's
// lock or the gate's held, or the forked writer's first sync would wait on it for ever.
const bool kForkSafe = [] {
  ::pthread_atfork(
      [] {
        gSyncMutex.lock();
        gGateMutex.lock();
      },
      [] {
        gGateMutex.unlock();
        gSyncMutex.unlock();
      },
      [] {
        gGateMutex.unlock();
        gSyncMutex.unlock();
      });
  return true;
}();

std::size_t syncsOn(std::thread::id thread) {
  std::lock_guard<std::mutex> lock(gSyncMutex);
  std::size_t count = 0;
  for (const auto& id : gSyncThreads) count += id == thread;
  return count;
}
std::size_t syncsElsewhere(std::thread::id thread) {
  std::size_t all = 0;
  {
    std::lock_guard<std::mutex> lock(gSyncMutex);
    all = gSyncThreads.size();
  }
  return all - syncsOn(thread);
}

void closeSyncGate() {
  std::lock_guard<std::mutex> lock(gGateMutex);
  gGateClosed = true;
  gGateKeeper = std::this_thread::get_id();
}
void openSyncGate() {
  std::lock_guard<std::mutex> lock(gGateMutex);
  gGateClosed = false;
  gGateOpened.notify_all();
}

}  // namespace

// Stands in front of the C library's fsync for this test program.
extern "C" int fsync(int fd) {
  using Real = int (*)(int);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
  {
    std::lock_guard<std::mutex> lock(gSyncMutex);
    gSyncThreads.push_back(std::this_thread::get_id());
  }
  {
    std::unique_lock<std::mutex> lock(gGateMutex);
    gGateOpened.wait(lock,
                     [] { return !gGateClosed || std::this_thread::get_id() == gGateKeeper; });
  }
  return real ? real(fd) : 0;
}

namespace {

class FileSync : public VeskTesting::AppTest {};

TEST_F(FileSync, AStoreSavedOnTheCallersThreadIsReadableAtOnceAndSyncedElsewhere) {
  const auto self = std::this_thread::get_id();
  const std::size_t before = syncsOn(self);
  const std::size_t elsewhereBefore = syncsElsewhere(self);

  const std::string path = AppContainer::documentsDirectory() + "/record.json";
  ASSERT_TRUE(FileIO::writeFileAtomically(path, R"({"a":1})", 0600));
  EXPECT_EQ(FileIO::readFile(path), R"({"a":1})");
  UserDefaults::standard().set("launches", 3);
  Keychain("com.example.game").set("token", "secret-token");
  EXPECT_EQ(Keychain("com.example.game").getString("token").value, "secret-token");

  FileIO::flushPendingSyncs();
  EXPECT_EQ(syncsOn(self), before);
  // Each of the three files and its folder.
  EXPECT_GE(syncsElsewhere(self) - elsewhereBefore, 6u);
}

TEST_F(FileSync, AFlushWaitsForEverySaveBeforeIt) {
  const auto self = std::this_thread::get_id();
  const std::string folder = AppContainer::documentsDirectory();
  const std::size_t elsewhereBefore = syncsElsewhere(self);
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(FileIO::writeFileAtomically(folder + "/f" + std::to_string(i), "x", 0600));
  }
  FileIO::flushPendingSyncs();
  // Every file was synced by the time the flush returned (folders may be shared between files).
  EXPECT_GE(syncsElsewhere(self) - elsewhereBefore, static_cast<std::size_t>(kFiles + 1));
}

// Children forked while the parent's threads open stores and save files (the I/O thread syncing
// them, its queue's lock taken and given back all the time) open and save a file of their own and
// end through exit(), which runs the exit handler that waits for the I/O thread's queue: none waits
// for a lock that a thread of the parent held at the fork (half of them are forked with the queue's
// lock held), and each child's file is in place, synced by the child itself.
TEST(FileSyncFork, ChildrenForkedWhileFilesAreSavedSaveTheirOwnAndEnd) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();  // no thread of an earlier test holds a lock at the forks
  if (!VeskTesting::kForkWhileThreadsAllocate) {
    GTEST_SKIP() << "the sanitizer's allocator is not locked across a fork";
  }
  VeskTesting::TestApp app;
  const std::string folder = AppContainer::documentsDirectory();
  constexpr int kWriters = 4, kChildren = 24;
  VeskTesting::BusyThreads writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.add([path = folder + "/parent-" + std::to_string(w) + ".json", i = 0]() mutable {
      FileIO::writeFileAtomically(path, std::to_string(i), 0600);
      if (++i % 8 == 0) FileIO::flushPendingSyncs();
    });
  }
  VeskTesting::BusyThreads openers;  // stores opened, each sweeping its folder once
  openers.add([&folder] { FileIO::removeStaleTemporaryCopiesOnce(folder + "/parent-0.json"); });
  for (int c = 0; c < kChildren; ++c) {
    // Each fork comes while the writers work.
    ASSERT_TRUE(writers.waitForSteps(20, std::chrono::seconds(30))) << "the writers stopped";
    const std::string path = AppContainer::documentsDirectory() + "/child-" + std::to_string(c);
    // Every second child is forked with the queue's lock held, as a writer holds it for a moment
    // now and then: the child inherits it held whatever the timing.
    std::unique_lock<std::mutex> held;
    if (c % 2 == 1) held = FileIOTesting::holdSyncQueue();
    const auto child = VeskTesting::forkChild([&] {
      const auto self = std::this_thread::get_id();
      const std::size_t syncsBefore = syncsOn(self);
      if (FileIO::removeStaleTemporaryCopiesOnce(path) != 0) return 2;
      if (!FileIO::writeFileAtomically(path, "child", 0600)) return 3;
      FileIO::flushPendingSyncs();
      // No I/O thread here: the file and its folder were synced by the writing thread.
      return syncsOn(self) - syncsBefore >= 2 ? 0 : 4;  // exit() runs the inherited handlers
    });
    if (held.owns_lock()) held.unlock();
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(VeskTesting::failureOf(*child, std::chrono::seconds(30)), "") << "child " << c;
    EXPECT_EQ(FileIO::readFile(path), "child") << "child " << c;
  }
  writers.stop();
  openers.stop();
  FileIO::flushPendingSyncs();
}

// The descriptors this process has open.
std::size_t openDescriptors() {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 0;
  while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count - 1;  // the listing's own
}

// A burst of saves far past the process's descriptor limit while the I/O thread stands still (a
// slow disk): every save, append, defaults change and keychain write succeeds, the files waiting
// for their sync keep no more than their bound of descriptors open, and once the I/O thread moves
// again a flush syncs them all and gives every descriptor back. Runs in a child whose limit is set
// just above what it has open, so that the test program keeps its own.
TEST(FileSyncBurst, SavesPastTheDescriptorLimitAllSucceedWithTheirDescriptorsBounded) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();  // the child's I/O thread is the first of the process
  VeskTesting::TestApp app;
  const std::string folder = AppContainer::documentsDirectory();
  const auto child = VeskTesting::forkChild([&folder] {
    constexpr std::size_t kHeadroom = 12;  // the writer's temporary copy, a folder, a listing
    const std::size_t baseline = openDescriptors();
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
    limit.rlim_cur = baseline + FileIO::kMaxDescriptorsAwaitingSync + kHeadroom;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
    closeSyncGate();
    const auto self = std::this_thread::get_id();
    constexpr int kSaves = 600, kFiles = 40;
    int failed = 0;
    for (int i = 0; i < kSaves; ++i) {
      const std::string name = folder + "/f" + std::to_string(i % kFiles);
      failed += !FileIO::writeFileAtomically(name, std::to_string(i), 0600);
      failed += !FileIO::appendAndSync(folder + "/journal", std::to_string(i) + "\n", 0600);
      if (i % 4 == 0) UserDefaults::standard().set("count", i);
    }
    Keychain("com.example.game").set("token", "kept-token");
    const std::size_t held = openDescriptors();
    const bool keychainRead = Keychain("com.example.game").getString("token").value == "kept-token";
    openSyncGate();
    FileIO::flushPendingSyncs();
    if (failed != 0) return 2;
    if (held > baseline + FileIO::kMaxDescriptorsAwaitingSync + 2) return 3;
    if (!keychainRead) return 4;
    if (openDescriptors() != baseline) return 5;
    if (syncsOn(self) != 0) return 6;  // the saves were queued, not synced here
    for (int f = 0; f < kFiles; ++f) {
      const int last = kSaves - kFiles + f;
      if (FileIO::readFile(folder + "/f" + std::to_string(f)) != std::to_string(last)) return 7;
    }
    const auto journal = FileIO::readFile(folder + "/journal");
    if (!journal || std::count(journal->begin(), journal->end(), '\n') != kSaves) return 8;
    return UserDefaults::standard().object("count") == kSaves - 4 ? 0 : 9;
  });
  ASSERT_NE(child, nullptr);
  // 2: a save failed; 3: too many descriptors held; 4: the keychain write was lost; 5: descriptors
  // kept after the flush; 6: synced on the saving thread; 7-9: a file misses its last save.
  EXPECT_EQ(VeskTesting::failureOf(*child, std::chrono::seconds(120)), "");
}

}  // namespace
