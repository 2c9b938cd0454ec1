// Reported messages survive a killed game: child processes report custom events through the
// reporting client and are killed with SIGKILL at random points, many times, on one app folder,
// while the emulator takes the uploads (now and then slowly, cut short or refused); a last process
// delivers the rest. A message counts as accepted once it stands whole in a cache file: this test
// reads the cache folder itself, while each child runs and once more after each kill (nothing
// changes then), and every message it ever saw there must have reached the emulator's store, at
// least once. Messages a child reported but that never reached a file (still in the collector's
// queue at the kill) may be lost; they are counted, not required. A message may arrive twice only
// when the reply to the batch that carried it was lost (a kill during the upload, a connection
// that dropped after the server stored the batch): then that whole batch, and nothing else, goes
// up again.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VeskEmulator/Emulator.h"
#include "platform/foundation/AppContainer.h"
#include "support/ChildProcess.h"
#include "support/ReportingEmulator.h"
#include "support/TestApp.h"

namespace fs = std::filesystem;

namespace {

using Real = std::chrono::steady_clock;

// The event ids of the custom events that stand whole in the cache files of `folder`. A file is
// "[" and the first message, then "," and each further one, every message on a line of its own:
// a line without its line break (a write still under way) is not whole yet.
void scanCacheFiles(const std::string& folder, std::set<std::string>& eventIds) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().rfind("cache_", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);
      if (!line.empty() && (line[0] == '[' || line[0] == ',')) line.erase(0, 1);
      const auto message = nlohmann::json::parse(line, nullptr, false);
      if (message.is_object() && message.value("msgType", "") == "custom.event") {
        eventIds.insert(message.value("eventId", ""));
      }
    }
  }
}

std::uintmax_t journalSize(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

std::set<std::string> journalLines(const std::string& path) {
  std::set<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.insert(line);
  }
  return out;
}

}  // namespace

TEST(DavarKill, EveryMessageThatReachedACacheFileIsDeliveredAfterRandomKills) {
  VeskEmulator::Emulator emulator;
  emulator.start();
  VeskTesting::TestApp app(
      VeskTesting::withReportingSettings(VeskTesting::TestApp::defaultInfo(), emulator));
  const std::string cache = VeskPlatform::AppContainer::documentsDirectory() + "/zurur_ir";
  const std::string journal = app.folder() + "/journal.txt";

  std::mt19937 random(20261215);
  std::set<std::string> inFiles;
  const int rounds = 60;
  const auto began = Real::now();
  for (int round = 0; round < rounds; ++round) {
    // Uploads that the kill can land in: slow, stored but unanswered (a duplicate follows),
    // cut short while the server reads, refused.
    VeskEmulator::Fault fault;
    switch (round % 5) {
      case 1:
        fault.delayMs = 60;
        break;
      case 2:
        fault.closeAfterHandling = true;
        break;
      case 3:
        fault.partialReadBytes = 64;
        break;
      case 4:
        fault.status = 503;
        break;
      default:
        break;
    }
    if (round % 5) emulator.injectFault("/bisdk/batchpush", fault);
    VeskTesting::ChildProcess child(
        {DAVAR_REPORT_CHILD, "report", app.folder(), journal, "r" + std::to_string(round)});
    ASSERT_TRUE(child.started());
    // The kill lands at a random point after the child reported its first message: counted from
    // its start, a loaded machine would spend the whole draw starting the process.
    const auto reportedBefore = journalSize(journal);
    const auto startBound = Real::now() + std::chrono::seconds(30);
    while (journalSize(journal) == reportedBefore && Real::now() < startBound && !child.poll()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto killAt =
        Real::now() + std::chrono::milliseconds(std::uniform_int_distribution<>(0, 570)(random));
    while (Real::now() < killAt && !child.poll()) {
      scanCacheFiles(cache, inFiles);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(child.poll()) << "the child of round " << round << " ended by itself";
    child.kill();
    scanCacheFiles(cache, inFiles);  // all that the killed child left in its files
  }
  const auto killed = Real::now();
  const int lostReplyFaults = (rounds + 2) / 5;  // the rounds whose server drops its reply

  VeskTesting::ChildProcess drain({DAVAR_REPORT_CHILD, "drain", app.folder()});
  const auto status = drain.wait(std::chrono::seconds(70));
  ASSERT_TRUE(status) << "the last process did not finish";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;

  std::set<std::string> delivered;
  for (const auto& message : emulator.reportedMessages("custom.event")) {
    delivered.insert(message.value("eventId", ""));
  }
  std::vector<std::string> lost;
  for (const auto& id : inFiles) {
    if (!delivered.count(id)) lost.push_back(id);
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " messages of cache files never arrived, such as "
                            << lost.front();
  const auto reported = journalLines(journal);
  for (const auto& id : delivered) EXPECT_TRUE(reported.count(id)) << "not reported: " << id;
  std::size_t neverInAFile = 0;
  for (const auto& id : reported) {
    if (!delivered.count(id) && !inFiles.count(id)) ++neverInAFile;
  }
  std::printf(
      "%d kills in %.1f s: %zu messages reported, %zu seen in cache files, %zu delivered, "
      "%d duplicate deliveries, %zu lost from the collector's queue at a kill\n",
      rounds, std::chrono::duration<double>(killed - began).count(), reported.size(),
      inFiles.size(), delivered.size(), emulator.reportedDuplicates(), neverInAFile);
  // The kills must have met messages on disk, and the upload that was stored but not answered
  // must have been sent again.
  EXPECT_GT(inFiles.size(), 500u);
  EXPECT_GT(emulator.reportedDuplicates(), 0);
  EXPECT_TRUE(emulator.rejections().empty());

  // Duplicates come only from batches sent again whole: each batch that repeats a message
  // repeats exactly the messages of one earlier batch, and there are at most as many such
  // batches as replies that can have been lost (one per kill, one per dropped reply).
  std::map<std::string, std::size_t> firstBatch;  // message id -> the batch it first came in
  std::vector<std::set<std::string>> batchIds;
  int resent = 0;
  int resentMessages = 0;
  for (const auto& batch : emulator.reportBatches()) {
    std::set<std::string> ids;
    std::set<std::size_t> earlier;
    bool repeatsWithin = false;
    for (const auto& id : batch["msgIds"]) {
      const std::string text = id.get<std::string>();
      repeatsWithin |= !ids.insert(text).second;
      if (auto it = firstBatch.find(text); it != firstBatch.end()) earlier.insert(it->second);
    }
    EXPECT_FALSE(repeatsWithin) << "a batch carries a message twice";
    if (!earlier.empty()) {
      ++resent;
      resentMessages += static_cast<int>(ids.size());
      EXPECT_EQ(earlier.size(), 1u) << "a batch repeats messages of several batches";
      EXPECT_EQ(ids, batchIds[*earlier.begin()]) << "a batch repeats part of an earlier one";
    }
    for (const auto& id : ids) firstBatch.emplace(id, batchIds.size());
    batchIds.push_back(std::move(ids));
  }
  EXPECT_LE(resent, rounds + lostReplyFaults);
  EXPECT_EQ(emulator.reportedDuplicates(), resentMessages);
  std::printf("%d batches sent again whole after a lost reply\n", resent);
  emulator.stop();
}

// Without the upload cipher (the crypto library's legacy provider cannot load), nothing goes up in
// plain text: the reports wait in their cache files, the client says why once, and a later run
// that has the cipher delivers them, encrypted.
TEST(DavarKill, WithoutTheCipherReportsWaitInTheirFilesAndNeverGoUpInPlainText) {
  VeskEmulator::Emulator emulator;
  emulator.start();
  VeskTesting::TestApp app(
      VeskTesting::withReportingSettings(VeskTesting::TestApp::defaultInfo(), emulator));
  const std::string out = app.folder() + "/errors.txt";
  {
    // The child alone goes without the provider's modules.
    VeskTesting::ChildProcess child({"/usr/bin/env", "OPENSSL_MODULES=/nonexistent",
                                     DAVAR_REPORT_CHILD, "hold", app.folder(), "sealed", "40",
                                     out});
    ASSERT_TRUE(child.started());
    const auto status = child.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "the child did not finish";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  }
  EXPECT_TRUE(emulator.requests("/bisdk/batchpush").empty());
  std::set<std::string> waiting;
  scanCacheFiles(VeskPlatform::AppContainer::documentsDirectory() + "/zurur_ir", waiting);
  EXPECT_EQ(waiting.size(), 40u);
  std::ifstream errors(out);
  int errorLines = -1;
  errors >> errorLines;
  EXPECT_EQ(errorLines, 1);

  VeskTesting::ChildProcess drain({DAVAR_REPORT_CHILD, "drain", app.folder()});
  const auto status = drain.wait(std::chrono::seconds(70));
  ASSERT_TRUE(status) << "the last process did not finish";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  std::set<std::string> delivered;
  for (const auto& message : emulator.reportedMessages("custom.event")) {
    delivered.insert(message.value("eventId", ""));
  }
  EXPECT_EQ(delivered, waiting);
  const auto batches = emulator.reportBatches();
  ASSERT_FALSE(batches.empty());
  for (const auto& batch : batches) EXPECT_EQ(batch["crypto"], 2);
  EXPECT_TRUE(emulator.rejections().empty());
  emulator.stop();
}
