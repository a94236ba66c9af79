#include "base/coding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tolva {
namespace {

// The bytes are fixed by the formats: the least significant first, at any offset.
TEST(Coding, FixedWidthIsLittleEndianAtAnyAddress) {
  std::uint8_t buffer[1 + 8] = {};
  std::uint8_t* at = buffer + 1;  // unaligned on purpose

  EncodeFixed16(at, 0x0102);
  EXPECT_EQ(std::vector<std::uint8_t>(at, at + 2), (std::vector<std::uint8_t>{0x02, 0x01}));
  EXPECT_EQ(DecodeFixed16(at), 0x0102);

  EncodeFixed32(at, 0x01020304);
  EXPECT_EQ(std::vector<std::uint8_t>(at, at + 4),
            (std::vector<std::uint8_t>{0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(DecodeFixed32(at), 0x01020304u);

  EncodeFixed64(at, 0x0102030405060708);
  EXPECT_EQ(std::vector<std::uint8_t>(at, at + 8),
            (std::vector<std::uint8_t>{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(DecodeFixed64(at), 0x0102030405060708u);
  EXPECT_EQ(buffer[0], 0);  // nothing written before the address
}

}  // namespace
}  // namespace tolva
