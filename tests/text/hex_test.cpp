/*
 * Checks hex encoding of empty, byte-array and string input.
 */
#include "text/hex.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kestrane::text {
namespace {

TEST(LowerHex, TwoLowercaseDigitsPerByteHighNibbleFirst) {
  EXPECT_EQ(lower_hex(std::string_view()), "");
  const std::array<unsigned char, 5> bytes{0x00, 0x0f, 0xa0, 0xff, 0x5c};
  EXPECT_EQ(lower_hex(bytes), "000fa0ff5c");
  // 0xAB is negative where char is signed, so a sign-extended byte would show here.
  EXPECT_EQ(lower_hex(std::string("\x01\xAB", 2)), "01ab");
}

}  // namespace
}  // namespace kestrane::text
