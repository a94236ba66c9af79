/*
 * Tests the column-level helpers. Descriptor lists are turned into slot tables, with array
 * elements repeated, and broken structures must be refused. BuildColumnTables must fill in state
 * masks, codecs and the slot flag. The level count must stop at kMaxLevels, and RecordList is
 * addressed from 1.
 */
#include "wire/packet/column_level.h"

#include <gtest/gtest.h>

#include <vector>

#include "wire/packet/packet_testing.h"

namespace tolva {
namespace {

constexpr std::uint32_t kInt = MakeTypeWord(kClassInteger, 4);

// Every column is named "c" because slot building looks only at the type words.
std::vector<ColumnDescriptor> Columns(std::initializer_list<std::uint32_t> types) {
  std::vector<ColumnDescriptor> d;
  for (std::uint32_t t : types) d.push_back(MakeColumnDescriptor("c", t));
  return d;
}

TEST(ColumnLevel, SlotsRepeatArrayElements) {
  struct Case {
    const char* what;
    std::vector<ColumnDescriptor> columns;
    std::vector<std::uint16_t> descriptor_of_slot;
  } cases[] = {
      {"three plain", Columns({kInt, kInt, kInt}), {1, 2, 3}},
      {"array of 3 ints", Columns({MakeTypeWord(kClassArray, 3), kInt}), {1, 2, 2, 2}},
      {"array of 2 ADTs",
       Columns({MakeTypeWord(kClassArray, 2), MakeTypeWord(kClassAdt, 2), kInt, kInt, kInt}),
       {1, 2, 3, 4, 2, 3, 4, 5}},
      {"ADT holding an array",
       Columns({MakeTypeWord(kClassAdt, 2), kInt, MakeTypeWord(kClassArray, 2), kInt, kInt}),
       {1, 2, 3, 4, 4, 5}},
      {"array of arrays",
       Columns({MakeTypeWord(kClassArray, 2), MakeTypeWord(kClassArray, 3), kInt}),
       {1, 2, 3, 3, 3, 2, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    std::vector<FieldSlot> slots;
    ASSERT_PACKET_OK(BuildFieldSlots(c.columns, slots)) << c.what;
    std::vector<std::uint16_t> got;
    for (const FieldSlot& s : slots) {
      got.push_back(s.descriptor_number);
      EXPECT_EQ(s.type, c.columns[s.descriptor_number - 1].type) << c.what;
    }
    EXPECT_EQ(got, c.descriptor_of_slot) << c.what;
    // Slots are numbered 1-based with no gaps, so the last field_number equals the slot count.
    EXPECT_EQ(slots.back().field_number, slots.size()) << c.what;
  }
}

TEST(ColumnLevel, RefusesStructuresThatCannotBeLaidOut) {
  struct Case {
    const char* what;
    std::vector<ColumnDescriptor> columns;
    PacketResult expected;
  } cases[] = {
      {"array of no elements", Columns({MakeTypeWord(kClassArray, 0), kInt}),
       PacketResult::kInvalidFieldType},
      {"array without element", Columns({kInt, MakeTypeWord(kClassArray, 2)}),
       PacketResult::kInvalidFieldType},
      {"ADT past the end", Columns({MakeTypeWord(kClassAdt, 3), kInt}),
       PacketResult::kInvalidFieldType},
      {"children claimed twice",
       Columns({MakeTypeWord(kClassAdt, 3), MakeTypeWord(kClassAdt, 3), MakeTypeWord(kClassAdt, 3),
                kInt, kInt, kInt, kInt}),
       PacketResult::kInvalidFieldType},
      {"too many slots",
       Columns({MakeTypeWord(kClassArray, 300), MakeTypeWord(kClassArray, 300), kInt}),
       PacketResult::kOutOfMemory},
  };
  for (const Case& c : cases) {
    std::vector<FieldSlot> slots;
    EXPECT_EQ(BuildFieldSlots(c.columns, slots), c.expected) << c.what;
  }
}

// Builds level 0 (parent 0, position 0) holding the given descriptors. It uses EXPECT rather than
// ASSERT because gtest's ASSERT macros cannot be used in a function returning a value.
ColumnLevels OneLevel(const std::vector<ColumnDescriptor>& columns) {
  ColumnLevels levels;
  std::size_t index = 0;
  EXPECT_PACKET_OK(
      levels.OpenNestingLevel(static_cast<std::uint16_t>(columns.size()), 0, 0, index));
  for (const ColumnDescriptor& d : columns) EXPECT_PACKET_OK(levels[0].descriptors.Append(d));
  return levels;
}

// Slot index 5 (field 6) checks the state byte offset and the two masks for that slot. The ADT at
// index 6 is the first complex slot, so descriptor 8's flag is dropped.
TEST(ColumnLevel, TablesCarryMasksCodecsAndFlags) {
  std::vector<ColumnDescriptor> columns =
      Columns({kInt, kInt, kInt, kInt, kInt, kInt, MakeTypeWord(kClassAdt, 1), kInt});
  columns[0].attributes = kFieldSlotFlag;
  columns[7].attributes = kFieldSlotFlag;  // after the first complex slot: not taken
  ColumnLevels levels = OneLevel(columns);
  ASSERT_PACKET_OK(BuildColumnTables(levels));
  const FieldSlot& s5 = levels[0].slots[5];
  EXPECT_EQ(s5.field_number, 6);
  EXPECT_EQ(s5.state_offset, 2);
  EXPECT_EQ(s5.blank_mask, 0x04);
  EXPECT_EQ(s5.unchanged_mask, 0x08);
  EXPECT_EQ(levels[0].slots[0].flag, kFieldSlotFlag);
  EXPECT_EQ(levels[0].slots[7].flag, 0);
  EXPECT_TRUE(levels[0].has_complex_columns);
  EXPECT_EQ(levels[0].slots[0].codec.kind, CodecKind::FLDCInt32);
}

// Each type word here must be refused when a codec is created, failing the whole table build.
TEST(ColumnLevel, TablesRefuseTypesWithoutCodec) {
  for (std::uint32_t bad : {MakeTypeWord(kClassInteger, 3), MakeTypeWord(kClassFloat, 4),
                            MakeTypeWord(kClassDateTime, 4), MakeTypeWord(kClassSqlTimestamp, 8)}) {
    ColumnLevels levels = OneLevel(Columns({kInt, bad}));
    EXPECT_EQ(BuildColumnTables(levels), PacketResult::kInvalidFieldType) << std::hex << bad;
  }
}

// Each new level's parent is the one opened just before it. The open after kMaxLevels must leave
// both index and size as they were.
TEST(ColumnLevel, SixtyFourthLevelChangesNothing) {
  ColumnLevels levels;
  std::size_t index = 0;
  for (std::size_t i = 0; i < kMaxLevels; ++i) {
    ASSERT_PACKET_OK(levels.OpenNestingLevel(1, 1, i == 0 ? 0 : i - 1, index));
    EXPECT_EQ(index, i);
  }
  EXPECT_EQ(levels.OpenNestingLevel(1, 1, 0, index), PacketResult::kNotApplicable);
  EXPECT_EQ(index, kMaxLevels - 1);
  EXPECT_EQ(levels.size(), kMaxLevels);
}

TEST(ColumnLevel, RecordListIsAddressedFromOne) {
  RecordList list;
  ASSERT_PACKET_OK(list.Append(MakeColumnDescriptor("a", kInt)));
  EXPECT_EQ(list.At(0), nullptr);
  EXPECT_EQ(list.At(1)->Name(), "a");
  EXPECT_EQ(list.At(2), nullptr);
  // A 40-byte name is cut to 31 bytes by MakeColumnDescriptor.
  EXPECT_EQ(MakeColumnDescriptor(std::string(40, 'n'), kInt).Name().size(), 31u);
}

}  // namespace
}  // namespace tolva
