/*
 * Tests that a provider packet built from an in-memory dataset reads back with the expected column
 * types, attributes, column and dataset parameters, and row bytes. Each test fills a FakeDataset's
 * fields, rows, order or keys. It builds a packet through Build or a TDataPacketWriter with
 * options set, and then parses it with ReadMetadata. Failures and bad input are checked as thrown
 * EDSWriter exceptions. Byte expectations are written little-endian, matching how I32 copies an
 * integer's raw bytes.
 */
#include "wire/packet/provider_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wire/packet/packet_format.h"
#include "wire/packet/packet_metadata_testing.h"
#include "wire/packet/provider_dataset_testing.h"

namespace tolva {
namespace {

using FakeDataset = testing::MemoryDataset;
// Only the name, type and size are set; every other ProviderField member keeps its default, so
// each test changes just the members it examines.
ProviderField Field(std::string name, TFieldType type, int size = 0) {
  ProviderField f;
  f.name = std::move(name);
  f.data_type = type;
  f.size = size;
  return f;
}

// The four bytes of v in host order, used as an integer cell; 7 becomes 7,0,0,0 in the expected
// rows.
std::string I32(std::int32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); }

// A count of -1 puts no limit on the rows, as the ten-row test shows by contrast with count 3.
// When rows is given, it receives how many rows went into the packet.
Bytes Build(FakeDataset& d, std::int32_t count = -1, std::int32_t* rows = nullptr) {
  PacketArray p = BuildProviderPacket(d.Number(), count, rows);
  return Bytes(p.data(), p.data() + p.size());
}


// Each case holds one column and compares its type word, WIDTH and SUBTYPE. A nullopt expectation
// asserts that the parameter is absent.
TEST(ProviderPacket, DescribesColumnsByTheirType) {
  struct Case {
    ProviderField field;
    std::uint32_t type;
    std::optional<std::int32_t> width;
    std::optional<std::string> subtype;
  };
  // fixed_char adds the FixedChar subtype to an ftString but keeps the plain string type word.
  ProviderField fixed = Field("c", TFieldType::ftString, 1);
  fixed.fixed_char = true;
  // With precision 10 a BCD field expects a different type word and WIDTH 10; without precision
  // the expected WIDTH is 32.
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
      {Field("c", TFieldType::ftFixedChar, 3), 0x00490001, 3, std::nullopt},
      {Field("w", TFieldType::ftWord), 0x00010002, std::nullopt, std::nullopt},
      {Field("b", TFieldType::ftBoolean), 0x00030002, std::nullopt, std::nullopt},
      {Field("t", TFieldType::ftTimeStamp), 0x00110010, std::nullopt, std::nullopt},
      {Field("y", TFieldType::ftBytes, 6), 0x000B0006, std::nullopt, std::nullopt},
      {Field("v", TFieldType::ftVarBytes, 300), 0x004B0002, 300, "Binary"},
      {Field("m", TFieldType::ftGraphic), 0x004B0004, std::nullopt, "Graphics"},
      {Field("m", TFieldType::ftFmtMemo), 0x004B0004, std::nullopt, "Formatted"},
      {Field("m", TFieldType::ftParadoxOle), 0x004B0004, std::nullopt, "Ole"},
      {Field("m", TFieldType::ftDBaseOle), 0x004B0004, std::nullopt, "dBASEOle"},
      {Field("m", TFieldType::ftTypedBinary), 0x004B0004, std::nullopt, "TypedBinary"},
      {Field("m", TFieldType::ftOraBlob), 0x004B0004, std::nullopt, "HBinary"},
      {Field("m", TFieldType::ftOraClob), 0x004B0004, std::nullopt, "HMemo"},
      {Field("m", TFieldType::ftWideMemo, 5), 0x004B0004, 5, "WideText"},
  };
  // A fresh dataset per case keeps one case's fields out of the next.
  for (const Case& c : cases) {
    FakeDataset d;
    d.fields = {c.field};
    const Metadata m = ReadMetadata(Build(d));
    SCOPED_TRACE(FieldTypeName(c.field.data_type));
    ASSERT_EQ(m.columns.size(), 1u);
    EXPECT_EQ(m.columns[0].type, c.type);
    EXPECT_EQ(m.columns[0].attributes, 0);
    const auto& p = m.columns[0].params;
    // Wide strings report WIDTH in bytes: 127 characters expect 254 and 128 expect 256.
    EXPECT_EQ(p.count("WIDTH") ? std::optional<std::int32_t>(Int(p.at("WIDTH"))) : std::nullopt,
              c.width);
    EXPECT_EQ(p.count("SUBTYPE") ? std::optional<std::string>(Text(p.at("SUBTYPE"))) : std::nullopt,
              c.subtype);
  }
}

// Covers column parameters and the dataset-level DEFAULT_ORDER and PRIMARY_KEY written by
// AddKeyParams.
TEST(ProviderPacket, ColumnParamsForNamesOriginsKeysAndDecimals) {
  FakeDataset d;
  // Forty characters exceed the 31 kept as a column name, so the full name must travel in
  // FIELDNAME.
  const std::string long_name(40, 'n');
  ProviderField key = Field("vn", TFieldType::ftString, 13);
  key.origin = "ovst.vn";
  key.provider_flags = kPfDefault | kPfInKey;
  ProviderField dec = Field("price", TFieldType::ftFMTBcd, 2);
  dec.precision = 15;
  ProviderField hidden = Field("h", TFieldType::ftInteger);
  hidden.provider_flags = kPfHidden;
  // Column numbers are 1-based in field order: vn is 1 and vstdate is 6.
  d.fields = {key, Field(long_name, TFieldType::ftInteger), Field(std::string(31, 'x'), TFieldType::ftInteger),
              dec, hidden, Field("vstdate", TFieldType::ftDate)};
  d.order = {{"vstdate", true}, {"vn", false}};
  d.keys = {"vn"};
  const Metadata m = ReadMetadata(Build(d));
  ASSERT_EQ(m.columns.size(), 6u);
  EXPECT_EQ(Int(m.columns[0].params.at("PROVFLAGS")), 7);
  EXPECT_EQ(m.columns[0].params.at("PROVFLAGS").type, 0x80010004u);
  EXPECT_EQ(Text(m.columns[0].params.at("ORIGIN")), "ovst.vn");
  // The column name is cut to 31 characters, while a name already 31 long carries no FIELDNAME at
  // all.
  EXPECT_EQ(m.columns[1].name, std::string(31, 'n'));
  EXPECT_EQ(Text(m.columns[1].params.at("FIELDNAME")), long_name);
  EXPECT_EQ(m.columns[1].params.at("FIELDNAME").type, 0x80490002u);
  EXPECT_EQ(m.columns[2].params.count("FIELDNAME"), 0u);
  EXPECT_EQ(Int(m.columns[3].params.at("DECIMALS")), 2);
  EXPECT_EQ(Int(m.columns[3].params.at("WIDTH")), 15);
  EXPECT_EQ(m.columns[3].type, 0x0012000Au);
  // A hidden field is also made read-only even though the test sets no read_only.
  EXPECT_EQ(m.columns[4].attributes, kFieldHidden | kFieldReadOnly);
  EXPECT_EQ(Int(m.columns[4].params.at("PROVFLAGS")), 8);
  // DEFAULT_ORDER is an array of u32 items. The count is 2, then vstdate's 6 plus 0x8000 (the flag
  // IndexFieldNumbers adds for descending), then vn's 1.
  ASSERT_EQ(m.dataset.count("DEFAULT_ORDER"), 1u);
  const Param& order = m.dataset.at("DEFAULT_ORDER");
  EXPECT_EQ(order.type, 0x00820004u);
  EXPECT_EQ(U32(order.value.data()), 2u);
  EXPECT_EQ(U32(order.value.data() + 4), 6u + 0x8000);
  EXPECT_EQ(U32(order.value.data() + 8), 1u);
  // Items here are 2 bytes wide: count 1, then the int16 1. This is the Int16Array form
  // AddKeyParams writes when no unique index serves the key fields.
  const Param& pk = m.dataset.at("PRIMARY_KEY");
  EXPECT_EQ(pk.type, 0x00820002u);
  EXPECT_EQ(pk.value, (Bytes{1, 0, 0, 0, 1, 0}));
}

// Row four's state byte 0x15 marks slots 0 to 2 null and leaves the integer slot clear. This fits
// two bits per slot, as does 0x54 for slots 1 to 3 in row two.
TEST(ProviderPacket, RowsCarryValuesNullsAndCutTexts) {
  FakeDataset d;
  d.fields = {Field("s", TFieldType::ftString, 10), Field("m", TFieldType::ftMemo),
              Field("b", TFieldType::ftBlob), Field("i", TFieldType::ftInteger)};
  // Strings take a one-byte length and are cut at the first NUL ("a\0b" gives 1,'a'). Memos take a
  // four-byte length and are also cut. Blobs keep every byte.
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
  EXPECT_EQ(Bytes(b.begin() + m.rows_at, b.end()), expected_rows);
}

// With count 3 the dataset cursor stays on the third row, index 2, rather than moving past it.
TEST(ProviderPacket, CountLimitsRowsAndLeavesTheCursorOnTheLast) {
  FakeDataset d;
  d.fields = {Field("i", TFieldType::ftInteger)};
  for (int i = 0; i < 10; ++i) d.rows.push_back({I32(i)});
  std::int32_t rows = 0;
  Build(d, 3, &rows);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(d.at, 2u);
  // The cursor is rewound so that the count-0 build starts from the first row again.
  d.at = 0;
  const Metadata empty_rows = ReadMetadata(Build(d, 0, &rows));
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(empty_rows.row_count, 0u);
}

// An unknown type fails with a message naming the field and error code 0.
TEST(ProviderPacket, RefusesUnsupportedFieldsAndShortValues) {
  FakeDataset d;
  d.fields = {Field("v", TFieldType::ftVariant)};
  try {
    Build(d);
    FAIL();
  } catch (const EDSWriter& e) {
    EXPECT_STREQ(e.what(), "Field 'v' is of an unknown type");
    EXPECT_EQ(e.code(), 0);
  }
  d.fields = {Field("i", TFieldType::ftInteger)};
  // A two-byte value for a four-byte integer column is refused rather than padded.
  d.rows = {{std::string("ab")}};
  EXPECT_THROW(Build(d), EDSWriter);
  d.fields = {Field("", TFieldType::ftInteger)};  // the writer refuses an empty name
  d.rows.clear();
  EXPECT_THROW(Build(d), EDSWriter);
}

// param_list keeps the parameters in written order, so each case's names vector fixes both which
// parameters appear and their sequence.
TEST(ProviderPacket, AttributesAndTheirParameters) {
  const struct {
    const char* what;
    void (*set)(ProviderField&);
    TFieldType type;
    std::uint16_t attributes;
    std::vector<std::string> params;
  } cases[] = {
      {"read-only", [](ProviderField& f) { f.read_only = true; }, TFieldType::ftInteger,
       kFieldReadOnly, {}},
      {"required", [](ProviderField& f) { f.required = true; }, TFieldType::ftInteger,
       kFieldRequired, {}},
      {"required autoinc", [](ProviderField& f) { f.required = true; }, TFieldType::ftAutoInc, 0,
       {"SUBTYPE"}},
      {"hidden", [](ProviderField& f) { f.provider_flags = kPfDefault | kPfHidden; },
       TFieldType::ftInteger, kFieldHidden | kFieldReadOnly, {"PROVFLAGS"}},
      {"calculated", [](ProviderField& f) { f.calculated = true; }, TFieldType::ftString,
       kFieldReadOnly, {"SERVER_CALC", "WIDTH"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDataset d;
    ProviderField f = Field("f", c.type, 4);
    c.set(f);
    d.fields = {f};
    const Metadata m = ReadMetadata(Build(d));
    EXPECT_EQ(m.columns[0].attributes, c.attributes);
    std::vector<std::string> names;
    // The map in params has no order, so the names are read from param_list.
    for (const auto& [name, value] : m.columns[0].param_list) names.push_back(name);
    EXPECT_EQ(names, c.params);
    if (m.columns[0].params.count("SERVER_CALC")) {
      EXPECT_EQ(m.columns[0].params.at("SERVER_CALC").type, 0x80030002u);
      // The calculated flag is stored as a two-byte boolean whose true is 0xFFFF, as AppendNumber
      // writes kBoolean.
      EXPECT_EQ(m.columns[0].params.at("SERVER_CALC").value, (Bytes{0xFF, 0xFF}));
    }
  }
}

// "MINVALUE" and "MAXVALUE" come in pairs, in the kind of the field's class, and only for
// the types that have them.
TEST(ProviderPacket, RangeParameters) {
  // Copies p and renames it, so the shared currency property can be used under another name.
  auto prop = [](const char* name, FieldProperty p) {
    p.name = name;
    return p;
  };
  FieldProperty currency;
  currency.kind = FieldProperty::Kind::kCurrency;
  currency.integer = 15000;  // 1.5
  // A missing bound is written as zero of the same kind; min and max are both set or both absent
  // in every case.
  const struct {
    const char* what;
    TFieldType type;
    std::vector<FieldProperty> display;
    std::optional<Param> min, max;
  } cases[] = {
      {"integer", TFieldType::ftInteger, {FieldProperty::Integer("MaxValue", 9)},
       Param{0x00010004, {0, 0, 0, 0}}, Param{0x00010004, {9, 0, 0, 0}}},
      {"smallint", TFieldType::ftSmallint, {FieldProperty::Integer("MinValue", -1)},
       Param{0x00010004, {0xFF, 0xFF, 0xFF, 0xFF}}, Param{0x00010004, {0, 0, 0, 0}}},
      {"float from an integer", TFieldType::ftFloat, {FieldProperty::Integer("MinValue", 2)},
       Param{0x00040008, {0, 0, 0, 0, 0, 0, 0, 0x40}}, Param{0x00040008, Bytes(8, 0)}},
      {"bcd", TFieldType::ftBCD, {prop("MaxValue", currency)}, Param{0x00050008, Bytes(18, 0)},
       Param{0x00050008, {0x98, 0x3A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
      {"fmtbcd", TFieldType::ftFMTBcd, {FieldProperty::String("MinValue", "-1.255")},
       Param{0x00490002, {6, 0, '-', '1', '.', '2', '6', 0}},
       Param{0x00490002, {5, 0, '0', '.', '0', '0', 0}}},
      {"zero bounds", TFieldType::ftInteger, {FieldProperty::Integer("MinValue", 0)}, {}, {}},
      {"word has none", TFieldType::ftWord, {FieldProperty::Integer("MaxValue", 9)}, {}, {}},
      {"largeint has none", TFieldType::ftLargeint, {FieldProperty::Integer("MaxValue", 9)}, {},
       {}},
      {"wrong kind is no bound", TFieldType::ftInteger, {FieldProperty::String("MaxValue", "9")},
       {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDataset d;
    ProviderField f = Field("f", c.type, 2);
    f.precision = 10;
    f.display = c.display;
    d.fields = {f};
    const Metadata m = ReadMetadata(Build(d));
    const auto& p = m.columns[0].params;
    ASSERT_EQ(p.count("MINVALUE"), c.min ? 1u : 0u);
    ASSERT_EQ(p.count("MAXVALUE"), c.max ? 1u : 0u);
    // Safe to skip on min alone, because the case table never sets just one bound.
    if (!c.min) continue;
    EXPECT_EQ(p.at("MINVALUE").type, c.min->type);
    EXPECT_EQ(p.at("MINVALUE").value, c.min->value);
    EXPECT_EQ(p.at("MAXVALUE").type, c.max->type);
    EXPECT_EQ(p.at("MAXVALUE").value, c.max->value);
  }
  // Precision 4 with two decimals leaves room for two integer digits, so "123.4" must fail.
  FakeDataset d;
  ProviderField f = Field("f", TFieldType::ftFMTBcd, 2);
  f.precision = 4;
  f.display = {FieldProperty::String("MaxValue", "123.4")};  // three integer digits for two
  d.fields = {f};
  EXPECT_THROW(Build(d), EDSWriter);
}

// With poIncFieldProps the stored display properties go as a property list of the component
// stream, in their fixed order, under a byte array that survives a round trip.
TEST(ProviderPacket, FieldPropsCarryTheStoredDisplayProperties) {
  // FIELDPROPS is written only with poIncFieldProps, and only for properties that are stored and
  // differ from the field class's default.
  FakeDataset d;
  ProviderField price = Field("price", TFieldType::ftFloat);
  price.display = {FieldProperty::Boolean("currency", true), FieldProperty::String("DisplayLabel", "P"),
                   FieldProperty::Boolean("Visible", true),  // the default: not stored
                   FieldProperty::Ident("Alignment", "taRightJustify"),  // a number's default
                   FieldProperty::String("DisplayValues", "Y;N")};  // not a float's property
  ProviderField plain = Field("plain", TFieldType::ftInteger);
  plain.display = {FieldProperty::Boolean("Visible", true)};
  d.fields = {price, plain};
  TDataPacketWriter builder;
  builder.options = poIncFieldProps;
  std::int32_t count = -1;
  PacketArray packet = builder.BuildDataPacket(d.Number(), count);
  const Metadata m = ReadMetadata(Bytes(packet.data(), packet.data() + packet.size()));
  ASSERT_EQ(m.columns[0].params.count("FIELDPROPS"), 1u);
  const Param& props = m.columns[0].params.at("FIELDPROPS");
  EXPECT_EQ(props.type, 0x808B0001u);
  // DisplayLabel comes before currency even though currency was given first, so the list follows
  // its fixed order, not the input order.
  const Bytes stream = {1,                                                  // list start
                        12, 'D', 'i', 's', 'p', 'l', 'a', 'y', 'L', 'a', 'b', 'e', 'l', 6, 1, 'P',
                        8, 'c', 'u', 'r', 'r', 'e', 'n', 'c', 'y', 9,      // True
                        0};                                                 // list end
  // The value is a u32 length, here 28, followed by the stream itself.
  Bytes expected = {static_cast<std::uint8_t>(stream.size()), 0, 0, 0};
  expected.insert(expected.end(), stream.begin(), stream.end());
  EXPECT_EQ(props.value, expected);
  // plain's only property is a default, so no list is written for it.
  EXPECT_EQ(m.columns[1].params.count("FIELDPROPS"), 0u) << "only defaults: no list";
  EXPECT_EQ(ReadMetadata(Build(d)).columns[0].params.count("FIELDPROPS"), 0u)
      << "not without poIncFieldProps";
}

// A wide memo keeps all its bytes (UTF-16 has zero bytes in every ASCII character); a
// calculated wide string ends at its first NUL character, not its first zero byte.
TEST(ProviderPacket, WideTextIsNotCutAtZeroBytes) {
  FakeDataset d;
  ProviderField calc = Field("c", TFieldType::ftWideString, 4);
  calc.calculated = true;
  d.fields = {Field("w", TFieldType::ftWideMemo), Field("m", TFieldType::ftMemo), calc};
  const std::string wide("a\0b\0", 4);
  // Expected bytes: the wide memo keeps 4,0,0,0,'a',0,'b',0; the memo is cut to 'a'. The wide
  // string stops at the zero pair after "y", giving length 4 and x,0,y,0.
  d.rows = {{wide, std::string("a\0b", 3), std::string("x\0y\0\0\0z\0", 8)}};
  const Bytes b = Build(d);
  const Metadata m = ReadMetadata(b);
  EXPECT_EQ(Bytes(b.begin() + static_cast<std::ptrdiff_t>(m.rows_at), b.end()),
            (Bytes{0, 0, 4, 0, 0, 0, 'a', 0, 'b', 0, 1, 0, 0, 0, 'a', 4, 'x', 0, 'y', 0}));
}

// Blobs left on the server: a length with bit 31 set and no byte of the blob, which is not
// even read; the other columns as ever.
TEST(ProviderPacket, BlobsFetchedOnDemandCarryOnlyTheirMark) {
  // The null memo gets the same four-byte mark and state 0 as the filled blob, since blob values
  // are never read to learn they are null.
  FakeDataset d;
  d.fields = {Field("b", TFieldType::ftBlob), Field("m", TFieldType::ftMemo), Field("i", TFieldType::ftInteger)};
  d.rows = {{std::string("xyz"), std::nullopt, I32(7)}};
  TDataPacketWriter builder;
  builder.options = poFetchBlobsOnDemand;
  std::int32_t count = -1;
  PacketArray p = builder.BuildDataPacket(d.Number(), count);
  const Bytes b(p.data(), p.data() + p.size());
  const Metadata m = ReadMetadata(b);
  EXPECT_EQ(Bytes(b.begin() + static_cast<std::ptrdiff_t>(m.rows_at), b.end()),
            (Bytes{0, 0, 1, 0, 0, 0x80, 1, 0, 0, 0x80, 7, 0, 0, 0}));
}

// A packet without metadata carries rows only, for the columns of the last full build.
TEST(ProviderPacket, LaterPacketsWithoutMetadataCarryRowsOnly) {
  // Two builders are not used: the later call relies on the columns kept by the same builder from
  // its full build.
  FakeDataset d;
  d.fields = {Field("i", TFieldType::ftInteger)};
  for (int i = 0; i < 4; ++i) d.rows.push_back({I32(i)});
  TDataPacketWriter builder;
  std::int32_t count = 2;
  PacketArray full = builder.BuildDataPacket(d.Number(), count);
  EXPECT_EQ(ReadMetadata(Bytes(full.data(), full.data() + full.size())).row_count, 2u);
  // The first build leaves the cursor on row 1; Next moves it to row 2, so the second packet holds
  // rows 2 and 3.
  d.Next();
  count = 2;
  PacketArray rows = builder.BuildDataPacket(d, count, false);
  const Bytes b(rows.data(), rows.data() + rows.size());
  EXPECT_EQ(count, 2);
  // Rows begin right after the header when the columns flag is clear; each row is status 0, state
  // 0, then the four-byte value.
  EXPECT_EQ(U32(&b[kHeaderFlagsAt]) & kPacketHasColumns, 0u);
  EXPECT_EQ(Bytes(b.begin() + kPacketHeaderSize, b.end()), (Bytes{0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 0, 0}));
}

}  // namespace
}  // namespace tolva
