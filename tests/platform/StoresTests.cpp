#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/KeychainTesting.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/logging/OSLog.h"
#include "support/FileSizeLimit.h"
#include "support/TestApp.h"
#include "support/listener/OwnProcess.h"

using namespace VeskPlatform;

namespace {
mode_t modeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

void writeRaw(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(FileIO::writeFileAtomically(path, bytes, 0600));
}

// The name of a temporary copy of `fileName` as the atomic writer makes it: "." + fileName +
// ".tmp-" + six letters or digits.
bool isTemporaryCopy(const std::string& name, const std::string& fileName) {
  const std::string prefix = "." + fileName + ".tmp-";
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The two stores seen the same way: a file, a value written, a value read back (nothing when it
// is missing).
struct Store {
  const char* name;
  std::function<std::string()> path;
  std::function<void(const std::string&)> set;
  std::function<std::optional<std::string>()> get;
};

std::vector<Store> stores() {
  return {
      {"keychain", [] { return Keychain::storePath(); },
       [](const std::string& value) {
         EXPECT_FALSE(Keychain("svc").set("token", value).has_value());
       },
       []() -> std::optional<std::string> {
         auto item = Keychain("svc").getString("token");
         EXPECT_TRUE(item.ok() || item.error == KeychainError::itemNotFound);
         return item.value;
       }},
      {"user defaults", [] { return UserDefaults::standard().filePath(); },
       [](const std::string& value) { UserDefaults::standard().set("token", value); },
       [] { return UserDefaults::standard().string("token"); }},
  };
}

// Reads the keychain store in a child process (a game's next start), which exits at once.
void readKeychainInANewProcess() {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(Keychain("svc").getString("token").ok() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Collects the system log's error entries.
class ErrorLog {
 public:
  ErrorLog() {
    OSLog::setOutputDescriptor(-1);
    OSLog::setObserver([this](const OSLog::Entry& entry) {
      if (entry.type == OSLogType::error) entries.push_back(entry.text);
    });
  }
  ~ErrorLog() {
    OSLog::setObserver(nullptr);
    OSLog::setOutputDescriptor(STDERR_FILENO);
  }
  std::vector<std::string> entries;
};
}  // namespace

// A test here forks writers of the keychain store, and a fork copies only the forking thread: a
// lock that a thread left by an earlier test holds at that moment stays held in the writer for
// ever. Run whole, each test therefore has a process of its own, as under ctest.
class StoresTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override { VESK_TEST_IN_A_PROCESS_OF_ITS_OWN(); }
};

TEST_F(StoresTest, KeychainKeepsItemsPerServiceInAPrivateFile) {
  Keychain a("com.example.game"), b("other.service");
  EXPECT_EQ(a.getString("k").error, KeychainError::itemNotFound);
  EXPECT_FALSE(a.set("k", "value-a").has_value());
  EXPECT_FALSE(b.set("k", "value-b").has_value());
  EXPECT_EQ(*Keychain("com.example.game").getString("k").value, "value-a");
  EXPECT_EQ(*b.getString("k").value, "value-b");
  EXPECT_EQ(modeOf(Keychain::storePath()), 0600u);
  EXPECT_EQ(modeOf(std::filesystem::path(Keychain::storePath()).parent_path().string()), 0700u);
  EXPECT_FALSE(a.remove("k").has_value());
  EXPECT_EQ(a.getString("k").error, KeychainError::itemNotFound);
}

TEST_F(StoresTest, KeychainReportsUnavailableAndNonTextItems) {
  Keychain k("svc");
  k.set("bin", std::string("\xff\xfe", 2));
  EXPECT_EQ(k.getString("bin").error, KeychainError::notText);
  EXPECT_EQ(k.getData("bin").value->size(), 2u);
  KeychainTesting::setAvailable(false);
  EXPECT_EQ(k.getString("bin").error, KeychainError::unavailable);
  EXPECT_EQ(k.set("x", "y"), KeychainError::unavailable);
  KeychainTesting::setAvailable(true);
  EXPECT_STREQ(describe(KeychainError::unavailable), "keychain unavailable");
}

TEST_F(StoresTest, UserDefaultsPersistAcrossReloadWithTypes) {
  auto& d = UserDefaults::standard();
  d.set("flag", true);
  d.set("name", "x");
  EXPECT_EQ(d.boolean("flag"), true);
  EXPECT_FALSE(d.string("flag").has_value());  // exact types
  EXPECT_EQ(modeOf(d.filePath()), 0600u);
  d.removeObject("name");
  EXPECT_FALSE(d.object("name").has_value());
}

TEST_F(StoresTest, BundleReadsInfoPlistResourcesAndReceipt) {
  app.writeInfo({{"CFBundleIdentifier", "com.example.game"}, {"Count", 3}, {"On", true}});
  app.writeBundleFile("dadudid_config.json", "{}");
  auto bundle = Bundle::main();
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.game");
  auto info = bundle->infoDictionary();
  EXPECT_TRUE(info["Count"].is_number_integer());
  EXPECT_TRUE(info["On"].is_boolean());
  EXPECT_TRUE(bundle->pathForResource("dadudid_config.json", "").has_value());
  EXPECT_FALSE(bundle->pathForResource("../Info", "plist").has_value());
  EXPECT_FALSE(bundle->appStoreReceiptPath().has_value());
  app.writeBundleFile("_MASReceipt/sandboxReceipt", "r");
  EXPECT_EQ(std::filesystem::path(*bundle->appStoreReceiptPath()).filename(), "sandboxReceipt");
}

TEST_F(StoresTest, AStoreRemovesTemporaryCopiesOfKilledWritersWhenItOpens) {
  for (const auto& store : stores()) {
    SCOPED_TRACE(store.name);
    // Each store in a fresh app root, so that it opens its file anew.
    VeskTesting::TestApp fresh;
    const std::string path = store.path();
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const std::string file = std::filesystem::path(path).filename().string();
    writeRaw(path, R"({"genp/svc":{"token":"a2VwdA=="},"token":"kept"})");
    const std::vector<std::string> stale = {"." + file + ".tmp-Ab12Cd", "." + file + ".tmp-zzzzzz",
                                            "." + file + ".x7Yq2Z"};  // the older form
    const std::vector<std::string> others = {file + ".damaged", "." + file + ".tmp-short",
                                             ".other.json.tmp-Ab12Cd", "notes.txt"};
    for (const auto& name : stale) writeRaw(folder + "/" + name, "{\"token\":\"old\"}");
    for (const auto& name : others) writeRaw(folder + "/" + name, "keep");

    EXPECT_EQ(store.get(), "kept");
    std::set<std::string> expected(others.begin(), others.end());
    expected.insert(file);
    EXPECT_EQ(namesIn(folder), expected);
    store.set("new");
    EXPECT_EQ(store.get(), "new");
    EXPECT_EQ(namesIn(folder), expected) << "a write leaves no copy behind";
  }
}

TEST_F(StoresTest, TemporaryCopiesAreCreatedPrivateWhateverTheUmask) {
  const std::string path = app.rootPath() + "/file.json";
  std::filesystem::create_directories(app.rootPath());
  const mode_t before = ::umask(0);
  const auto copy = FileIO::createTemporaryCopy(path);
  ASSERT_GE(copy.fd, 0);
  ::close(copy.fd);
  EXPECT_EQ(modeOf(copy.path), 0600u);
  EXPECT_TRUE(isTemporaryCopy(std::filesystem::path(copy.path).filename().string(), "file.json"))
      << copy.path;
  // The mode asked for is the finished file's.
  EXPECT_TRUE(FileIO::writeFileAtomically(path, "{}", 0644));
  ::umask(before);
  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_EQ(FileIO::removeStaleTemporaryCopies(path), 1u);
  EXPECT_EQ(namesIn(app.rootPath()), (std::set<std::string>{"file.json"}));
}

// A writer killed at any point leaves the old or the new store, never a torn one, and at most
// temporary copies that are private and go away when the store is next opened.
TEST_F(StoresTest, KilledKeychainWritersLoseNothingAndTheirCopiesGoAway) {
  const std::string folder = std::filesystem::path(Keychain::storePath()).parent_path().string();
  ASSERT_FALSE(Keychain("svc").set("token", "kept-token").has_value());
  ASSERT_FALSE(Keychain("svc").set("counter", "start").has_value());
  int roundsWithCopies = 0;
  for (int round = 0; round < 30; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      for (int i = 0; i < 100000; ++i) {
        // Announce the write, then make it: the parent kills while it is under way.
        if (::write(ready[1], "w", 1) != 1) ::_exit(1);
        Keychain("svc").set("counter", std::to_string(i) + std::string(4096, 'x'));
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte;
    for (int announced = 0; announced < 1 + round % 4; ++announced) {
      ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    }
    // Every other round waits (busily, a bounded number of looks) until the write is under way.
    for (int look = 0; round % 2 == 1 && look < 200000; ++look) {
      const auto names = namesIn(folder);
      if (std::any_of(names.begin(), names.end(),
                      [](const std::string& n) { return isTemporaryCopy(n, "items.json"); })) {
        break;
      }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);

    bool sawCopy = false;
    for (const auto& name : namesIn(folder)) {
      if (name == "items.json") continue;
      EXPECT_TRUE(isTemporaryCopy(name, "items.json")) << name;
      EXPECT_EQ(modeOf(folder + "/" + name), 0600u) << name;
      sawCopy = true;
    }
    roundsWithCopies += sawCopy;
    const auto bytes = FileIO::readFile(Keychain::storePath());
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(JSONText::parse(*bytes).is_object()) << "round " << round;
    EXPECT_EQ(Keychain("svc").getString("token").value, "kept-token");
    EXPECT_TRUE(Keychain("svc").getString("counter").ok());
    readKeychainInANewProcess();  // the game's next start
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"items.json"})) << "round " << round;
  }
  EXPECT_GT(roundsWithCopies, 0) << "no kill landed during a write";
  RecordProperty("roundsWithCopies", roundsWithCopies);
}

// Only a writer killed before this process started can have left temporary copies: the first
// read of the keychain store in a process removes them, later reads and writes do not look again,
// and the next process does.
TEST_F(StoresTest, TheKeychainLooksForTemporaryCopiesOncePerProcess) {
  ASSERT_FALSE(Keychain("svc").set("token", "kept-token").has_value());
  const std::string folder = std::filesystem::path(Keychain::storePath()).parent_path().string();
  const std::string copy = folder + "/.items.json.tmp-Ab12Cd";
  writeRaw(copy, "{}");
  EXPECT_EQ(Keychain("svc").getString("token").value, "kept-token");
  EXPECT_FALSE(Keychain("svc").set("other", "v").has_value());
  EXPECT_TRUE(std::filesystem::exists(copy)) << "looked for again in the same process";
  readKeychainInANewProcess();
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(StoresTest, ADamagedStoreIsSetAsideOnceAndStartsEmpty) {
  const std::vector<std::pair<const char*, std::string>> damage = {
      {"torn", R"({"genp/svc":{"token":"a2VwdA==")"},
      {"not an object", R"(["token"])"},
      {"binary", std::string("\x00\xff\x13garbage", 10)},
      {"nested too deep", std::string(300, '[') + std::string(300, ']')},
  };
  for (const auto& store : stores()) {
    for (const auto& [what, bytes] : damage) {
      SCOPED_TRACE(std::string(store.name) + ": " + what);
      VeskTesting::TestApp fresh;
      ErrorLog log;
      const std::string path = store.path();
      writeRaw(path, bytes);

      EXPECT_EQ(store.get(), std::nullopt);
      EXPECT_EQ(FileIO::readFile(path + ".damaged"), bytes) << "kept aside as it was";
      EXPECT_FALSE(std::filesystem::exists(path));
      ASSERT_EQ(log.entries.size(), 1u);
      EXPECT_NE(log.entries[0].find(".damaged"), std::string::npos);

      store.set("fresh-token");  // the player can sign in again
      EXPECT_EQ(store.get(), "fresh-token");
      EXPECT_EQ(log.entries.size(), 1u) << "logged once";
      EXPECT_EQ(FileIO::readFile(path + ".damaged"), bytes);
    }
  }
}

TEST_F(StoresTest, KeychainReplacesASlotThatIsNotAnObject) {
  writeRaw(Keychain::storePath(), R"({"genp/svc":5,"genp/other":{"k":"dg=="}})");
  EXPECT_EQ(Keychain("svc").getString("token").error, KeychainError::itemNotFound);
  EXPECT_FALSE(Keychain("svc").set("token", "t").has_value());
  EXPECT_EQ(Keychain("svc").getString("token").value, "t");
  EXPECT_EQ(Keychain("other").getString("k").value, "v");
}

TEST_F(StoresTest, KeysThatAreNotUtf8FindTheirValuesAgainAfterAReload) {
  const std::string badService = "com.example.\xff\xfegame";
  const std::string badKey = "key-\xc3";
  ASSERT_FALSE(Keychain(badService).set(badKey, "secret").has_value());
  EXPECT_EQ(Keychain(badService).getString(badKey).value, "secret");
  EXPECT_TRUE(JSONText::parse(*FileIO::readFile(Keychain::storePath())).is_object());

  UserDefaults::standard().set(badKey, "\x80value");
  EXPECT_TRUE(UserDefaults::standard().string(badKey).has_value());
  EXPECT_TRUE(JSONText::parse(*FileIO::readFile(UserDefaults::standard().filePath())).is_object());
  // Away to another root and back: the defaults are read again from the file.
  AppContainer::setRoot(app.folder() + "/elsewhere");
  EXPECT_FALSE(UserDefaults::standard().string(badKey).has_value());
  AppContainer::setRoot(app.rootPath());
  EXPECT_EQ(UserDefaults::standard().string(badKey), "\xef\xbf\xbdvalue");
}

TEST_F(StoresTest, KeychainReadsSeeEveryChangeOfTheFileEvenOfTheSameSize) {
  // Another process rewrites the store between reads: the same length with other bytes, the same
  // bytes again, then back.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rounds = {
      {R"({"genp/svc":{"token":"YWFh"}})", "aaa"},
      {R"({"genp/svc":{"token":"YmJi"}})", "bbb"},
      {R"({"genp/svc":{"token":"YmJi"}})", "bbb"},
      {R"({"genp/svc":{"token":"YWFh"}})", "aaa"},
      {R"({"genp/svc":{"other":"YWFh"}})", std::nullopt},
  };
  for (const auto& [bytes, expected] : rounds) {
    writeRaw(Keychain::storePath(), bytes);
    EXPECT_EQ(Keychain("svc").getString("token").value, expected) << bytes;
  }
}

// The store's parse is kept between reads; whoever changes the file, and however, the next read
// sees it: each change comes right after a read, within the same tick of the file system's
// clock as far as the machine allows.
TEST_F(StoresTest, AKeychainReadSeesEveryChangeOfTheStoreBeforeIt) {
  const std::string path = Keychain::storePath();
  // The store as it is, with the token's item text swapped for `next` (the same length).
  const auto swapped = [path](const std::string& next) {
    std::string bytes = *FileIO::readFile(path);
    const auto at = bytes.find("\"token\":\"") + 9;
    return bytes.replace(at, next.size(), next);
  };
  struct Change {
    const char* how;
    std::function<void()> change;
    std::optional<std::string> token;
  };
  const std::vector<Change> changes = {
      {"written through the store", [] { ASSERT_FALSE(Keychain("svc").set("token", "bbb")); },
       "bbb"},
      {"written through the store by another process",
       [] {
         // Forked while no thread of ours holds a lock: the I/O thread waits for work.
         FileIO::flushPendingSyncs();
         const pid_t child = ::fork();
         ASSERT_GE(child, 0);
         if (child == 0) ::_exit(Keychain("svc").set("token", "ccc") ? 1 : 0);
         int status = 0;
         ASSERT_EQ(::waitpid(child, &status, 0), child);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
       },
       "ccc"},
      {"rewritten where it is, the same size",
       [&] {
         const std::string bytes = swapped("ZGRk");  // "ddd"
         const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
         ::close(fd);
       },
       "ddd"},
      {"replaced by another writer", [&] { writeRaw(path, swapped("ZWVl")); }, "eee"},
      {"removed", [&] { ASSERT_EQ(::unlink(path.c_str()), 0); }, std::nullopt},
      {"made again", [] { ASSERT_FALSE(Keychain("svc").set("token", "fff")); }, "fff"},
  };
  ASSERT_FALSE(Keychain("svc").set("token", "aaa"));
  for (const auto& c : changes) {
    SCOPED_TRACE(c.how);
    ASSERT_TRUE(Keychain("svc").getString("other").error == KeychainError::itemNotFound);
    c.change();
    EXPECT_EQ(Keychain("svc").getString("token").value, c.token);
    EXPECT_EQ(Keychain("svc").getString("token").value, c.token) << "read again";
  }
}

// Once the store file's stamp has settled, two seconds after the file's last change (its change
// time), a read looks at the stamp alone; before, it reads the bytes (each open of the file is
// seen here). A settled stamp still tells every later change: another writer that rewrites the
// file where it is, the same size, and gives it back its modification time leaves only its change
// time behind, and the next read sees the new bytes all the same.
TEST_F(StoresTest, ASettledKeychainStampSparesTheReadAndStillTellsEveryChange) {
  using namespace std::chrono;
  const auto stampClock = std::make_shared<ManualClock>();
  KeychainTesting::setStampClock(stampClock);
  struct Reset {
    ~Reset() { KeychainTesting::setStampClock(nullptr); }
  } reset;
  ASSERT_FALSE(Keychain("svc").set("token", "aaa"));
  const std::string path = Keychain::storePath();
  struct stat written {};
  ASSERT_EQ(::stat(path.c_str(), &written), 0);
  const auto changed = system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(written.st_ctim.tv_sec) + nanoseconds(written.st_ctim.tv_nsec)));

  // Opens of the store file from here on (it keeps its inode until the rewrite below).
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
  const auto opens = [watch] {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        count += (event->mask & IN_OPEN) != 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  };
  const auto token = [] { return Keychain("svc").getString("token").value; };

  stampClock->setWallTime(changed + 2s - 1ns);
  EXPECT_EQ(token(), "aaa");
  EXPECT_EQ(opens(), 1) << "not settled: the bytes are read";
  EXPECT_EQ(token(), "aaa");
  EXPECT_EQ(opens(), 1) << "not settled: the bytes are read again";
  stampClock->setWallTime(changed + 2s);
  EXPECT_EQ(token(), "aaa");
  EXPECT_EQ(opens(), 1) << "the read that finds the stamp settled";
  EXPECT_EQ(token(), "aaa");
  EXPECT_EQ(opens(), 0) << "settled: the stamp alone";

  // The stamp clock says two seconds have passed; the file system's clock must have moved past
  // the write too, as it would have by then, before the rewrite (a few of its ticks at most).
  const std::string probe = path + ".probe";
  const auto probeDeadline = steady_clock::now() + 60s;
  for (struct stat st {}; steady_clock::now() < probeDeadline; ::usleep(1000)) {
    writeRaw(probe, "{}");
    ASSERT_EQ(::stat(probe.c_str(), &st), 0);
    if (st.st_ctim.tv_sec != written.st_ctim.tv_sec ||
        st.st_ctim.tv_nsec != written.st_ctim.tv_nsec)
      break;
  }
  std::filesystem::remove(probe);
  std::string bytes = *FileIO::readFile(path);
  const std::string item = "\"token\":\"YWFh\"";
  const auto at = bytes.find(item);
  ASSERT_NE(at, std::string::npos) << bytes;
  bytes.replace(at, item.size(), "\"token\":\"YmJi\"");  // "bbb", the same size
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  const timespec times[2] = {written.st_atim, written.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
  struct stat rewritten {};
  ASSERT_EQ(::stat(path.c_str(), &rewritten), 0);
  ASSERT_EQ(rewritten.st_ino, written.st_ino);
  ASSERT_EQ(rewritten.st_size, written.st_size);
  ASSERT_EQ(rewritten.st_mtim.tv_nsec, written.st_mtim.tv_nsec);
  ASSERT_EQ(rewritten.st_mtim.tv_sec, written.st_mtim.tv_sec);
  opens();
  EXPECT_EQ(token(), "bbb");
  EXPECT_EQ(opens(), 1);
  ::close(watch);
}

// A write the file system refuses (a file size limit, in a child process of its own) fails as
// unavailable and leaves the file as it was; the store's kept parse, which the write changed
// before it failed, is forgotten, so the next read shows what the file holds.
TEST_F(StoresTest, AfterAFailedKeychainWriteTheNextReadShowsWhatTheFileHolds) {
  ASSERT_FALSE(Keychain("svc").set("token", "kept"));
  ASSERT_EQ(Keychain("svc").getString("token").value, "kept");  // the child inherits this parse
  const std::string path = Keychain::storePath();
  const auto before = FileIO::readFile(path);
  ASSERT_TRUE(before);
  // Forked while no thread of ours holds a lock: the I/O thread waits for work.
  FileIO::flushPendingSyncs();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A write past the limit fails (EFBIG) instead of ending the child.
    const VeskTesting::FileSizeLimit limit(before->size());
    if (!limit.applied()) ::_exit(3);
    const auto refused = Keychain("svc").set("token", std::string(4096, 'x'));
    if (refused != KeychainError::unavailable) ::_exit(4);
    const auto read = Keychain("svc").getString("token").value;
    ::_exit(read == "kept" ? 0 : read == std::string(4096, 'x') ? 5 : 6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const char* const outcomes[] = {"", "", "", "no file size limit", "the write was not refused",
                                  "the read showed what the failed write meant to put there",
                                  "the read showed neither value"};
  EXPECT_EQ(WEXITSTATUS(status), 0) << outcomes[std::min(WEXITSTATUS(status), 6)];
  EXPECT_EQ(FileIO::readFile(path), before);
}

TEST_F(StoresTest, AnAppendCreatesThePrivateFileAndAddsWholeLinesAtTheEnd) {
  const std::string path = app.rootPath() + "/lines.jsonl";
  std::filesystem::create_directories(app.rootPath());
  const mode_t before = ::umask(0);
  EXPECT_TRUE(FileIO::appendToFile(path, "{\"a\":1}\n", 0600));
  ::umask(before);
  EXPECT_TRUE(FileIO::appendToFile(path, std::string(100000, 'x') + "\n", 0644));
  EXPECT_EQ(modeOf(path), 0600u) << "the mode of a new file only";
  EXPECT_EQ(FileIO::readFile(path), "{\"a\":1}\n" + std::string(100000, 'x') + "\n");
  EXPECT_FALSE(FileIO::appendToFile(app.rootPath() + "/missing/lines.jsonl", "x", 0600));
}
