/*
 * Checks that raw-value lookups compare exactly: a key or region that differs only in letter case,
 * or a share type of 0 or 3, gives no value.
 */
#include <gtest/gtest.h>

#include "VeskAPI/VeskAPI.h"

using namespace VeskAPI;

TEST(Constants, RawValuesMatchExactly) {
  EXPECT_EQ(propertyListKeysFromRaw("DaduDIDAppId"), PropertyListKeys::daduDIDAppId);
  EXPECT_FALSE(propertyListKeysFromRaw("daduidappid").has_value());
  EXPECT_FALSE(propertyListKeysFromRaw("dadudidappid").has_value());
  EXPECT_EQ(regionFromRaw("domestic"), Region::domestic);
  EXPECT_FALSE(regionFromRaw("Domestic").has_value());
  EXPECT_FALSE(veskShareTypeFromRaw(0).has_value());
  EXPECT_FALSE(veskShareTypeFromRaw(3).has_value());
  EXPECT_EQ(veskShareTypeFromRaw(2), VeskShareType::line);
}
