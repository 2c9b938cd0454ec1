// The simulated store's files: the bytes are the app bundle's product catalogue, after the first
// 0x01 byte the kept unfinished transactions of an earlier run, and after the next one the journal
// of its charges and finishes since. The store opens them as a starting process does; whatever
// they hold, it starts with what it could read, and an opening after it starts with the same
// transactions (whatever the first opening wrote again, set aside or compacted reads back as it
// read).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzApp.h"
#include "platform/foundation/FileIO.h"
#include "platform/storekit/Store.h"

namespace {

std::string gCatalogue;  // the catalogue file each input replaces

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VeskFuzz::setUpApp();
  gCatalogue = VeskFuzz::appFolder() + "/StoreCatalogue.json";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using VeskPlatform::StoreKit::Store;
  const auto [catalogue, files] = VeskFuzz::splitAt(VeskFuzz::asText(data, size), '\x01');
  const auto [kept, journal] = VeskFuzz::splitAt(files, '\x01');
  std::ofstream(gCatalogue, std::ios::binary | std::ios::trunc) << catalogue;
  const std::string keptPath = Store::keptTransactionsPath();
  // A fresh folder for each input: no journal, compaction or copy of a damage of the one before.
  const std::string folder = keptPath.substr(0, keptPath.find_last_of('/'));
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  VeskPlatform::FileIO::makeDirectories(folder, 0700);
  std::ofstream(keptPath, std::ios::binary | std::ios::trunc) << kept;
  if (!journal.empty()) {
    std::ofstream(folder + "/transactions.journal", std::ios::binary | std::ios::trunc) << journal;
  }

  Store::Settings settings;
  settings.catalogueFile = gCatalogue;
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
  Store::shared().shutdown();
  Store::shared().configure(settings);
  if (ids() != first) std::abort();  // the next opening read another set of transactions
  Store::shared().shutdown();
  VeskFuzz::finishInput();
  return 0;
}
