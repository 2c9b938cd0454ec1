// The share options a game hands to the China flavour's share.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "VeskAPI/DaduDIDShareOptions.h"

using namespace VeskAPI;

TEST(DaduDIDShareOptionsTest, OnlyTheRawValueOneIsASharePlatform) {
  EXPECT_EQ(DaduDIDShareOptions::platformFromRaw(1), DaduDIDShareOptions::Platform::system);
  const std::int64_t others[] = {0,
                                 2,
                                 -1,
                                 std::int64_t{1} << 32,
                                 std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max()};
  for (const std::int64_t raw : others) {
    EXPECT_FALSE(DaduDIDShareOptions::platformFromRaw(raw).has_value()) << raw;
  }
  // Any integer can still be stored; the share itself refuses what is not 1.
  const DaduDIDShareOptions options(7, "text", std::nullopt);
  EXPECT_FALSE(DaduDIDShareOptions::platformFromRaw(options.platform).has_value());
}
