// The simulated store's files: the bytes are the app bundle's product catalogue, after the first
// 0x01 byte the kept unfinished transactions of an earlier run, after the next one the journal of
// its charges and finishes since, after the next the journal a compaction had set aside, and after
// the next the app's receipt (each part absent when its separator is). The store opens them as a
// starting process does, with a signing key when there is a receipt to read; whatever they hold,
// nothing throws, it starts with what it could read, and an opening after it starts with the same
// transactions (whatever the first opening wrote again, set aside or compacted reads back as it
// read) and copies no damage again.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzApp.h"
#include "platform/foundation/FileIO.h"
#include "platform/storekit/Store.h"
#include "testing/VeskDevKeys.h"

namespace {

std::string gCatalogue;  // the catalogue file each input replaces

// Writes `bytes` to `path` when the input has that part.
void writePart(const std::string& path, std::string_view bytes, bool present) {
  if (present) std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// How many files of `folder` are copies of a damage.
std::size_t copiesIn(const std::string& folder) {
  std::size_t copies = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().find(".damaged") != std::string::npos) ++copies;
  }
  return copies;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VeskFuzz::setUpApp();
  gCatalogue = VeskFuzz::appFolder() + "/StoreCatalogue.json";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using VeskPlatform::StoreKit::Store;
  const std::string_view input = VeskFuzz::asText(data, size);
  // The five parts; one after the last separator is absent.
  std::vector<std::string_view> parts;
  std::vector<bool> present;
  std::string_view rest = input;
  for (int i = 0; i < 5; ++i) {
    present.push_back(rest.data() != nullptr);
    const auto at = i == 4 ? std::string_view::npos : rest.find('\x01');
    parts.push_back(rest.substr(0, at));
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  }
  std::ofstream(gCatalogue, std::ios::binary | std::ios::trunc) << parts[0];
  const std::string keptPath = Store::keptTransactionsPath();
  // A fresh folder for each input: no journal, compaction or copy of a damage of the one before.
  const std::string folder = keptPath.substr(0, keptPath.find_last_of('/'));
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  VeskPlatform::FileIO::makeDirectories(folder, 0700);
  std::ofstream(keptPath, std::ios::binary | std::ios::trunc) << parts[1];
  writePart(folder + "/transactions.journal", parts[2], present[2] && !parts[2].empty());
  writePart(folder + "/transactions.journal.compacting", parts[3], present[3]);
  const std::string receipt = Store::receiptPath();
  std::filesystem::remove(receipt, ec);
  VeskPlatform::FileIO::makeDirectories(receipt.substr(0, receipt.find_last_of('/')), 0700);
  writePart(receipt, parts[4], present[4]);

  Store::Settings settings;
  settings.catalogueFile = gCatalogue;
  // With a receipt, the store signs what it lists (a signature costs more than the rest of an
  // opening); without one it reads no receipt and signs nothing.
  if (present[4]) settings.signingKeyPath = VeskTesting::kDevStorePrivateKeyPath;
  Store::shared().configure(settings);
  for (const auto& product : Store::shared().catalogue()) {
    if (product.id.empty()) std::abort();  // entries without an id are skipped
  }
  const auto ids = [] {
    std::vector<std::uint64_t> ids;
    for (const auto& t : Store::shared().unfinishedTransactions()) ids.push_back(t.id);
    return ids;
  };
  const auto first = ids();
  Store::shared().shutdown();  // runs a compaction the opening queued
  const std::size_t copies = copiesIn(folder);
  Store::shared().configure(settings);
  if (ids() != first) std::abort();  // the next opening read another set of transactions
  Store::shared().shutdown();
  if (copiesIn(folder) != copies) std::abort();  // a damage copied again
  VeskFuzz::finishInput();
  return 0;
}
