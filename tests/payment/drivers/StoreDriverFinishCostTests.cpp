// What a finish through a store driver costs the store with a short and a long backlog of
// unfinished transactions, counted as the kept transactions and queue views the store looked at or
// copied for it (StoreScripting::transactionsVisited), a count that load cannot change.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ThirdParty/Apple/IAP/IAPManager.h"
#include "ThirdParty/Apple/IAP/StoreKit2.h"
#include "payment/drivers/StoreDriverTestSupport.h"
#include "platform/storekit/StoreScripting.h"

namespace VeskTesting {
namespace {

class StoreDriverFinishCostTest : public StoreDriverTest {};

// Either driver, handed a backlog kept by earlier runs, finishes the first, a middle and the last
// of it: it finds each by its identifier, never by a walk over (or a copy of) the queue or the
// unfinished transactions, so the store looks at as many of them with thousands unfinished as
// with ten; exactly those three are finished and the others stay in their order.
TEST_F(StoreDriverFinishCostTest, AFinishCostsTheSameWithTenOrThousandsUnfinished) {
  struct Case {
    const char* name;
    DriverMaker make;
  };
  const std::vector<Case> cases = {
      {"transaction observer",
       [](VeskAPI::StoreKitDelegate* to) -> std::shared_ptr<VeskAPI::IAPProtocol> {
         return VeskAPI::IAPManager::make(to);
       }},
      {"asynchronous interface",
       [](VeskAPI::StoreKitDelegate* to) -> std::shared_ptr<VeskAPI::IAPProtocol> {
         return VeskAPI::StoreKit2::make(to);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> visited;
    for (const std::uint64_t kept : {std::uint64_t{10}, std::uint64_t{3000}}) {
      SCOPED_TRACE(kept);
      ASSERT_NO_FATAL_FAILURE(keepBacklog(kept, ""));
      delegate.clear();
      auto driver = c.make(&delegate);
      settle();
      ASSERT_EQ(delegate.events().size(), kept) << "the backlog reached the driver";

      const std::vector<std::uint64_t> finishing = {1, kept / 2, kept};
      const auto before = VeskPlatform::StoreKit::StoreScripting::transactionsVisited();
      for (const auto id : finishing) {
        driver->finishTransaction(std::to_string(id));
        settle();
      }
      visited.push_back(VeskPlatform::StoreKit::StoreScripting::transactionsVisited() - before);

      std::vector<std::string> left;
      for (std::uint64_t id = 1; id <= kept; ++id) {
        if (std::find(finishing.begin(), finishing.end(), id) == finishing.end())
          left.push_back(std::to_string(id));
      }
      EXPECT_EQ(unfinishedIds(), left);
    }
    EXPECT_EQ(visited[0], visited[1])
        << "finishes looked at " << visited[0] << " of 10 and " << visited[1] << " of 3000";
  }
}

}  // namespace
}  // namespace VeskTesting
