/*
 * Checks CreateValueCodec's choice of kind and size for each class, size and flag, and that it
 * refuses the combinations no codec fits. For sample values, WireSize, WriteValue and Measure are
 * then run against hand-written wire bytes, both with exactly enough room and with one byte short.
 * A last case feeds Measure an array count so large that its byte total overflows 32 bits.
 */
#include "wire/packet/value_codec.h"

#include <gtest/gtest.h>

#include <vector>

#include "wire/packet/packet_testing.h"

namespace tolva {
namespace {

// Only rejected cases leave kind and size at their defaults, and those two are never compared. BCD
// classes get 18 bytes whatever their declared size (4 or 34). ADT and array classes get a
// zero-width fixed codec.
TEST(ValueCodec, SelectsByClassSizeAndFlags) {
  struct Case {
    std::uint32_t type;
    PacketResult result;
    CodecKind kind = CodecKind::FLDCFixed;
    std::uint32_t size = 0;
  } cases[] = {
      {MakeTypeWord(kClassInteger, 1), PacketResult::kOk, CodecKind::FLDCInt8, 1},
      {MakeTypeWord(kClassUnsigned, 2), PacketResult::kOk, CodecKind::FLDCInt16, 2},
      {MakeTypeWord(kClassBoolean, 2), PacketResult::kOk, CodecKind::FLDCInt16, 2},
      {MakeTypeWord(kClassDate, 4), PacketResult::kOk, CodecKind::FLDCInt32, 4},
      {MakeTypeWord(kClassTime, 8), PacketResult::kOk, CodecKind::FLDCInt64, 8},
      {MakeTypeWord(kClassFloat, 8), PacketResult::kOk, CodecKind::FLDCFloat, 8},
      {MakeTypeWord(kClassFloat, 10), PacketResult::kOk, CodecKind::FLDCFloatIEEE, 10},
      {MakeTypeWord(kClassDateTime, 8), PacketResult::kOk, CodecKind::FLDCFloat, 8},
      {MakeTypeWord(kClassBcd, 4), PacketResult::kOk, CodecKind::FLDCBcd, 18},
      {MakeTypeWord(kClassFmtBcd, 34), PacketResult::kOk, CodecKind::FLDCBcd, 18},
      {MakeTypeWord(kClassAdt, 3), PacketResult::kOk, CodecKind::FLDCFixed, 0},
      {MakeTypeWord(kClassArray, 5), PacketResult::kOk, CodecKind::FLDCFixed, 0},
      {MakeTypeWord(kClassNested, 7), PacketResult::kOk, CodecKind::FLDCInt32, 4},
      {MakeTypeWord(kClassSqlTimestamp, 16), PacketResult::kOk, CodecKind::FLDCSQLTIMESTAMP, 16},
      {MakeTypeWord(kClassString, 20), PacketResult::kOk, CodecKind::FLDCFixed, 20},
      {MakeTypeWord(kClassString, 1, kTypeVarying), PacketResult::kOk, CodecKind::FLDCVar8, 1},
      {MakeTypeWord(kClassWideString, 2, kTypeVarying), PacketResult::kOk, CodecKind::FLDCVar16, 2},
      {MakeTypeWord(kClassBytes, 4, kTypeVarying | kTypeObjectColumn | kTypeRoundtrip),
       PacketResult::kOk, CodecKind::FLDCVar32, 4},
      {MakeTypeWord(40, 4, kTypeVarying), PacketResult::kOk, CodecKind::FLDCVar32, 4},
      {MakeTypeWord(kClassInteger, 2, kTypeArrayValue), PacketResult::kOk, CodecKind::FLDCRepeat,
       4},
      // No codec fits these.
      {MakeTypeWord(kClassInteger, 3), PacketResult::kInvalidFieldType},
      {MakeTypeWord(kClassFloat, 4), PacketResult::kInvalidFieldType},
      {MakeTypeWord(kClassDateTime, 4), PacketResult::kInvalidFieldType},
      {MakeTypeWord(kClassSqlTimestamp, 8), PacketResult::kInvalidFieldType},
      {MakeTypeWord(kClassString, 3, kTypeVarying), PacketResult::kInvalidFieldType},
      {MakeTypeWord(kClassString, 1, kTypeVarying | kTypeArrayValue),
       PacketResult::kInvalidFieldType},
  };
  for (const Case& c : cases) {
    ValueCodec codec;
    // The type word is printed in hex so a failing row can be found in the table.
    ASSERT_EQ(CreateValueCodec(c.type, codec), c.result) << std::hex << c.type;
    if (c.result != PacketResult::kOk) continue;
    EXPECT_EQ(codec.kind, c.kind) << std::hex << c.type;
    EXPECT_EQ(codec.size, c.size) << std::hex << c.type;
  }
  // The FLDCRepeat row checks only the width of its count (4), so the item codec is checked here:
  // an integer class of size 2 yields FLDCInt16, 2 bytes per item.
  ValueCodec repeat;
  ASSERT_PACKET_OK(CreateValueCodec(MakeTypeWord(kClassInteger, 2, kTypeArrayValue), repeat));
  EXPECT_EQ(repeat.element_kind, CodecKind::FLDCInt16);
  EXPECT_EQ(repeat.element_size, 2u);
}

// Follows the in-memory array form: a u32 count, then two u16 items, 8 bytes in all.
struct Array2 {
  std::uint32_t count;
  std::uint16_t items[2];
};

// Writes one value, checks the bytes, then measures it back: with and without room.
TEST(ValueCodec, WireFormsAndTheirMeasure) {
  // The signed and unsigned cases share this value to show they write identical bytes. The
  // unsigned case passes length 99, which fixed-width kinds ignore.
  const std::int16_t minus_two = -2;
  const Array2 two = {2, {3, 0x8005}};
  // A count of 0 gives 4 + 0 × 2 = 4 wire bytes: the count alone.
  const Array2 none = {0, {}};
  // Written with a class size of 2, yet all 18 bytes are expected unchanged on the wire.
  const std::uint8_t bcd[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  // In the "blob not included" row, bit 31 of the length means only the 4-byte prefix is written.
  // The value is nullptr because it is never read. Measure reports the prefix with bit 31 kept.
  struct Case {
    const char* what;
    std::uint32_t type;
    std::uint32_t length;
    const void* value;
    Bytes wire;
    std::uint32_t reported;  // the length Measure reports
  } cases[] = {
      {"empty text", 0x00490001, 0, "", {0x00}, 0},
      {"abc", 0x00490001, 3, "abc", {0x03, 'a', 'b', 'c'}, 3},
      {"empty blob", MakeTypeWord(kClassBytes, 4, kTypeVarying), 0, "", {0, 0, 0, 0}, 0},
      {"blob not included",
       MakeTypeWord(kClassBytes, 4, kTypeVarying),
       0x80000005,
       nullptr,
       {0x05, 0x00, 0x00, 0x80},
       0x80000005},
      {"wide", MakeTypeWord(kClassWideString, 2, kTypeVarying), 2, "a\0", {2, 0, 'a', 0}, 2},
      {"signed -2", MakeTypeWord(kClassInteger, 2), 0, &minus_two, {0xFE, 0xFF}, 2},
      {"unsigned -2", MakeTypeWord(kClassUnsigned, 2), 99, &minus_two, {0xFE, 0xFF}, 2},
      {"array",
       MakeTypeWord(kClassInteger, 2, kTypeArrayValue),
       8,
       &two,
       {0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x05, 0x80},
       8},
      {"empty array", MakeTypeWord(kClassInteger, 2, kTypeArrayValue), 4, &none, {0, 0, 0, 0}, 4},
      {"bcd", MakeTypeWord(kClassBcd, 2), 18, bcd, Bytes(bcd, bcd + 18), 18},
      {"adt", MakeTypeWord(kClassAdt, 2), 0, "", {}, 0},
  };
  for (const Case& c : cases) {
    ValueCodec codec;
    ASSERT_PACKET_OK(CreateValueCodec(c.type, codec)) << c.what;
    // The buffer is prefilled with 0xAA, so any byte WriteValue leaves unwritten stays
    // distinguishable from the expected bytes.
    Bytes out(64, 0xAA);
    // WriteValue trusts the caller to have WireSize() bytes of room, so the two must agree
    // exactly.
    ASSERT_EQ(codec.WireSize(c.length, c.value), c.wire.size()) << c.what;
    std::uint8_t* end = codec.WriteValue(out.data(), c.value, c.length);
    EXPECT_EQ(Bytes(out.data(), end), c.wire) << c.what;

    ValueExtent extent;
    // Measure reads the expected bytes rather than `out`, so a fault in writing cannot hide a
    // fault in measuring.
    ASSERT_TRUE(codec.Measure(c.wire.data(), c.wire.size(), extent)) << c.what;
    EXPECT_EQ(extent.length, c.reported) << c.what;
    EXPECT_EQ(extent.wire_size, c.wire.size()) << c.what;
    // The ADT case has an empty wire form; for it, size() - 1 would wrap around to the largest
    // size_t.
    if (!c.wire.empty()) {
      EXPECT_FALSE(codec.Measure(c.wire.data(), c.wire.size() - 1, extent)) << c.what;
    }
  }
}

// With a count of 0xFFFFFFFF and 18-byte BCD items, 4 + count × 18 is 77309411314. That exceeds
// both UINT32_MAX and the 8 bytes available, so Measure must refuse.
TEST(ValueCodec, HostileArrayCountDoesNotWrap) {
  ValueCodec codec;
  ASSERT_PACKET_OK(CreateValueCodec(MakeTypeWord(kClassFmtBcd, 0, kTypeArrayValue), codec));
  const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  ValueExtent extent;
  EXPECT_FALSE(codec.Measure(huge.data(), huge.size(), extent));
}

}  // namespace
}  // namespace tolva
