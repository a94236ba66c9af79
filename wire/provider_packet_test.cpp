/*
 * Checks BuildProviderPacket by filling an in-memory dataset with fields and rows, building a
 * packet from it and reading the bytes back with ReadMetadata. The tests cover column type words,
 * column and dataset parameters, the exact bytes of rows, the count limit with the cursor position
 * it leaves, and the errors. Field, I32 and Build feed each test; each test sets up its own
 * dataset.
 */
#include "wire/provider_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wire/packet_format.h"
#include "wire/packet_metadata_testing.h"
#include "wire/provider_dataset_testing.h"

namespace tolva {
namespace {

using FakeDataset = testing::MemoryDataset;
// Leaves every other member of ProviderField at its default, so flags, origin and precision are
// set only where a test assigns them.
ProviderField Field(std::string name, TFieldType type, int size = 0) {
  ProviderField f;
  f.name = std::move(name);
  f.data_type = type;
  f.size = size;
  return f;
}

// The four bytes of v in host order, the form a 4-byte integer value takes in a dataset row; the
// expected row bytes read them as little-endian.
std::string I32(std::int32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); }

// Copies the packet into Bytes so that ReadMetadata and byte comparisons can work on it.
Bytes Build(FakeDataset& d, std::int32_t count = -1, std::int32_t* rows = nullptr) {
  PacketArray p = BuildProviderPacket(d.Number(), count, rows);
  return Bytes(p.data(), p.data() + p.size());
}


// The low half of a type word follows the width: a string of 254 gives 1 and one of 255 gives 2. A
// wide string of 127 characters has WIDTH 254 and 1; at 128 it is 256 and 2. A BCD field of
// precision 10 gives 8 and WIDTH 10, against 0x12 and 32 by default.
TEST(ProviderPacket, DescribesColumnsByTheirType) {
  struct Case {
    ProviderField field;
    std::uint32_t type;
    std::optional<std::int32_t> width;
    std::optional<std::string> subtype;
  };
  ProviderField fixed = Field("c", TFieldType::ftString, 1);
  fixed.fixed_char = true;
  ProviderField bcd10 = Field("d", TFieldType::ftBCD, 2);
  bcd10.precision = 10;
  const Case cases[] = {
      {Field("s", TFieldType::ftString, 254), 0x00490001, 254, std::nullopt},
      {Field("s", TFieldType::ftString, 255), 0x00490002, 255, std::nullopt},
      {fixed, 0x00490001, 1, "FixedChar"},
      {Field("w", TFieldType::ftWideString, 127), 0x004A0001, 254, std::nullopt},
      {Field("w", TFieldType::ftWideString, 128), 0x004A0002, 256, std::nullopt},
      {Field("i", TFieldType::ftSmallint), 0x00010002, std::nullopt, std::nullopt},
      {Field("i", TFieldType::ftWord), 0x00010002, std::nullopt, std::nullopt},
      {Field("i", TFieldType::ftInteger), 0x00010004, std::nullopt, std::nullopt},
      {Field("i", TFieldType::ftAutoInc), 0x00010004, std::nullopt, "Autoinc"},
      {Field("i", TFieldType::ftLargeint), 0x00010008, std::nullopt, std::nullopt},
      {Field("f", TFieldType::ftFloat), 0x00040008, std::nullopt, std::nullopt},
      {Field("f", TFieldType::ftCurrency), 0x00040008, std::nullopt, "Money"},
      {Field("d", TFieldType::ftBCD), 0x00050012, 32, std::nullopt},
      {bcd10, 0x00050008, 10, std::nullopt},
      {Field("d", TFieldType::ftFMTBcd), 0x00120012, 32, std::nullopt},
      {Field("t", TFieldType::ftDate), 0x00060004, std::nullopt, std::nullopt},
      {Field("t", TFieldType::ftTime), 0x00070004, std::nullopt, std::nullopt},
      {Field("t", TFieldType::ftDateTime), 0x00080008, std::nullopt, std::nullopt},
      {Field("m", TFieldType::ftMemo), 0x004B0004, std::nullopt, "Text"},
      {Field("b", TFieldType::ftBlob, 10), 0x004B0004, 10, "Binary"},
      {Field("v", TFieldType::ftVarBytes, 20), 0x004B0001, 20, "Binary"},
      {Field("g", TFieldType::ftGuid, 38), 0x00490001, 38, "Guid"},
  };
  // Each case gets a fresh dataset with only its field and no rows.
  for (const Case& c : cases) {
    FakeDataset d;
    d.fields = {c.field};
    const Metadata m = ReadMetadata(Build(d));
    SCOPED_TRACE(FieldTypeName(c.field.data_type));
    ASSERT_EQ(m.columns.size(), 1u);
    EXPECT_EQ(m.columns[0].type, c.type);
    EXPECT_EQ(m.columns[0].attributes, 0);
    const auto& p = m.columns[0].params;
    // An absent WIDTH or SUBTYPE reads as nullopt, so a case with nullopt also checks that the
    // parameter is not written.
    EXPECT_EQ(p.count("WIDTH") ? std::optional<std::int32_t>(Int(p.at("WIDTH"))) : std::nullopt,
              c.width);
    EXPECT_EQ(p.count("SUBTYPE") ? std::optional<std::string>(Text(p.at("SUBTYPE"))) : std::nullopt,
              c.subtype);
  }
}

TEST(ProviderPacket, ColumnParamsForNamesOriginsKeysAndDecimals) {
  FakeDataset d;
  const std::string long_name(40, 'n');
  ProviderField key = Field("vn", TFieldType::ftString, 13);
  key.origin = "ovst.vn";
  key.provider_flags = kPfDefault | kPfInKey;
  ProviderField dec = Field("price", TFieldType::ftFMTBcd, 2);
  dec.precision = 15;
  ProviderField hidden = Field("h", TFieldType::ftInteger);
  hidden.provider_flags = kPfHidden;
  d.fields = {key, Field(long_name, TFieldType::ftInteger), Field(std::string(31, 'x'), TFieldType::ftInteger),
              dec, hidden, Field("vstdate", TFieldType::ftDate)};
  d.order = {{"vstdate", true}, {"vn", false}};
  d.keys = {"vn"};
  const Metadata m = ReadMetadata(Build(d));
  ASSERT_EQ(m.columns.size(), 6u);
  EXPECT_EQ(Int(m.columns[0].params.at("PROVFLAGS")), 7);
  EXPECT_EQ(m.columns[0].params.at("PROVFLAGS").type, 0x80010004u);
  EXPECT_EQ(Text(m.columns[0].params.at("ORIGIN")), "ovst.vn");
  // The 40-character name is cut to 31 in the column, and the full name travels in FIELDNAME; the
  // name of exactly 31 characters gets no FIELDNAME.
  EXPECT_EQ(m.columns[1].name, std::string(31, 'n'));
  EXPECT_EQ(Text(m.columns[1].params.at("FIELDNAME")), long_name);
  EXPECT_EQ(m.columns[1].params.at("FIELDNAME").type, 0x80490002u);
  EXPECT_EQ(m.columns[2].params.count("FIELDNAME"), 0u);
  EXPECT_EQ(Int(m.columns[3].params.at("DECIMALS")), 2);
  EXPECT_EQ(Int(m.columns[3].params.at("WIDTH")), 15);
  // The DECIMALS come from the field's size (2) and the WIDTH from its precision (15 = 0xF), while
  // the type word's low half is 0x0A.
  EXPECT_EQ(m.columns[3].type, 0x0012000Au);
  EXPECT_EQ(m.columns[4].attributes, kFieldHidden | kFieldReadOnly);
  EXPECT_EQ(Int(m.columns[4].params.at("PROVFLAGS")), 8);
  ASSERT_EQ(m.dataset.count("DEFAULT_ORDER"), 1u);
  const Param& order = m.dataset.at("DEFAULT_ORDER");
  EXPECT_EQ(order.type, 0x00820004u);
  // DEFAULT_ORDER is a u32 count and then u32 elements, each holding a 1-based field number;
  // vstdate is field 6 and carries 0x8000 because its order entry is marked true.
  EXPECT_EQ(U32(order.value.data()), 2u);
  EXPECT_EQ(U32(order.value.data() + 4), 6u + 0x8000);
  EXPECT_EQ(U32(order.value.data() + 8), 1u);
  const Param& pk = m.dataset.at("PRIMARY_KEY");
  EXPECT_EQ(pk.type, 0x00820002u);
  // PRIMARY_KEY has a u32 count of 1, then a u16 holding field number 1 (vn).
  EXPECT_EQ(pk.value, (Bytes{1, 0, 0, 0, 1, 0}));
}

TEST(ProviderPacket, RowsCarryValuesNullsAndCutTexts) {
  FakeDataset d;
  d.fields = {Field("s", TFieldType::ftString, 10), Field("m", TFieldType::ftMemo),
              Field("b", TFieldType::ftBlob), Field("i", TFieldType::ftInteger)};
  d.rows = {
      {"abc", "x", std::string("\0\1", 2), I32(7)},
      {"", "", "", std::nullopt},                      // empty text: value; empty blobs: null
      {std::string("a\0b", 3), std::string("m\0n", 3), std::string("b\0c", 3), I32(-1)},
      {std::nullopt, std::nullopt, std::nullopt, I32(1)},
  };
  std::int32_t rows = 0;
  const Bytes b = Build(d, -1, &rows);
  EXPECT_EQ(rows, 4);
  const Metadata m = ReadMetadata(b);
  EXPECT_EQ(m.row_count, 4u);
  // Row layout: RowStatus, one state byte for the four slots, then the values present.
  const Bytes expected_rows = {
      0, 0x00, 3, 'a', 'b', 'c', 1, 0, 0, 0, 'x', 2, 0, 0, 0, 0, 1, 7, 0, 0, 0,
      0, 0x54, 0,  // "" as a value of length 0, then three nulls
      0, 0x00, 1, 'a', 1, 0, 0, 0, 'm', 3, 0, 0, 0, 'b', 0, 'c', 0xFF, 0xFF, 0xFF, 0xFF,
      0, 0x15, 1, 0, 0, 0,
  };
  // rows_at is where the first row begins in the packet.
  EXPECT_EQ(Bytes(b.begin() + m.rows_at, b.end()), expected_rows);
}

TEST(ProviderPacket, CountLimitsRowsAndLeavesTheCursorOnTheLast) {
  FakeDataset d;
  d.fields = {Field("i", TFieldType::ftInteger)};
  for (int i = 0; i < 10; ++i) d.rows.push_back({I32(i)});
  std::int32_t rows = 0;
  Build(d, 3, &rows);
  EXPECT_EQ(rows, 3);
  // The cursor stays on the last row written (index 2), not past it.
  EXPECT_EQ(d.at, 2u);
  // Building starts at the current record, so the cursor is rewound before the next build.
  d.at = 0;
  const Metadata empty_rows = ReadMetadata(Build(d, 0, &rows));
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(empty_rows.row_count, 0u);
}

TEST(ProviderPacket, RefusesUnsupportedFieldsAndShortValues) {
  FakeDataset d;
  d.fields = {Field("v", TFieldType::ftVariant)};
  try {
    Build(d);
    FAIL();
  } catch (const EDSWriter& e) {
    EXPECT_STREQ(e.what(), "Field 'v' is of an unknown type");
    // Code 0 marks the builder's own message, not a packet writer failure.
    EXPECT_EQ(e.code(), 0);
  }
  d.fields = {Field("i", TFieldType::ftInteger)};
  // Two bytes where the integer field needs four.
  d.rows = {{std::string("ab")}};
  EXPECT_THROW(Build(d), EDSWriter);
  d.fields = {Field("", TFieldType::ftInteger)};  // the writer refuses an empty name
  d.rows.clear();
  EXPECT_THROW(Build(d), EDSWriter);
}

}  // namespace
}  // namespace tolva
