#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/FileIO.h"
#include "platform/storekit/Store.h"

namespace VeskTesting {

// Writes the store's kept file as earlier runs of the app leave it with transactions 1 to `count`
// charged and unfinished, oldest first: each of `productId`, bought with the user name
// `username(id)`, in the storefront "CHN". The store must be shut down; configure it afterwards
// (a restarted process). Fails the test when the file cannot be written.
inline void writeKeptBacklog(std::uint64_t count, const std::string& productId,
                             const std::function<std::string(std::uint64_t)>& username) {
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
