#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/FileIO.h"
#include "platform/storekit/Store.h"

namespace VeskTesting {

// The store's journal beside its kept file, and where a compaction sets the journal aside.
inline std::string keptJournalPath() {
  const std::string kept = VeskPlatform::StoreKit::Store::keptTransactionsPath();
  return kept.substr(0, kept.find_last_of('/')) + "/transactions.journal";
}
inline std::string setAsideJournalPath() { return keptJournalPath() + ".compacting"; }

// The ids of the transactions kept unfinished on disk, in order, as the next start of the store
// reads them: the kept file's, with the lines of the journal set aside by a compaction and then of
// the journal replayed over them ({"add": transaction} adds one not there yet, {"finish": id}
// drops one); a line that does not read is skipped. Nothing when the kept file does not read.
inline std::optional<std::vector<std::uint64_t>> keptOnDisk() {
  std::vector<std::uint64_t> ids;
  const auto add = [&](std::uint64_t id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  if (const auto kept =
          VeskPlatform::FileIO::readFile(VeskPlatform::StoreKit::Store::keptTransactionsPath())) {
    const auto document = nlohmann::json::parse(*kept, nullptr, false);
    if (!document.is_object() || !document["transactions"].is_array()) return std::nullopt;
    for (const auto& t : document["transactions"]) add(t["id"].get<std::uint64_t>());
  }
  for (const std::string& path : {setAsideJournalPath(), keptJournalPath()}) {
    const auto journal = VeskPlatform::FileIO::readFile(path);
    if (!journal) continue;
    std::istringstream lines(*journal);
    for (std::string text; std::getline(lines, text);) {
      const auto line = nlohmann::json::parse(text, nullptr, false);
      if (!line.is_object()) continue;
      if (line.contains("add") && line["add"].is_object() && line["add"]["id"].is_number_unsigned())
        add(line["add"]["id"].get<std::uint64_t>());
      if (line.contains("finish") && line["finish"].is_number_unsigned()) {
        const auto at = std::find(ids.begin(), ids.end(), line["finish"].get<std::uint64_t>());
        if (at != ids.end()) ids.erase(at);
      }
    }
  }
  return ids;
}

// Writes the store's kept file as earlier runs of the app leave it with transactions 1 to `count`
// charged and unfinished, oldest first: each of `productId`, bought with the user name
// `username(id)`, in the storefront "CHN". Earlier versions of the store kept no journal: any the
// app root holds goes. The store must be shut down; configure it afterwards (a restarted
// process). Fails the test when the file cannot be written.
inline void writeKeptBacklog(std::uint64_t count, const std::string& productId,
                             const std::function<std::string(std::uint64_t)>& username) {
  std::remove(keptJournalPath().c_str());
  std::remove(setAsideJournalPath().c_str());
  nlohmann::json list = nlohmann::json::array();
  for (std::uint64_t id = 1; id <= count; ++id) {
    list.push_back({{"id", id},
                    {"productId", productId},
                    {"applicationUsername", username(id)},
                    {"storefront", "CHN"},
                    {"purchaseDateMs", 77},
                    {"external", false},
                    {"appAccountToken", nullptr},
                    {"verificationError", nullptr}});
  }
  const std::string path = VeskPlatform::StoreKit::Store::keptTransactionsPath();
  ASSERT_TRUE(VeskPlatform::FileIO::makeDirectories(path.substr(0, path.find_last_of('/')), 0700));
  ASSERT_TRUE(VeskPlatform::FileIO::writeFileAtomically(
      path, nlohmann::json{{"lastId", count}, {"transactions", list}}.dump(), 0600));
}

}  // namespace VeskTesting
