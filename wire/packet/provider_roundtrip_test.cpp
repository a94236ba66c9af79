// The provider builder over structured datasets (object, array and nested-dataset fields,
// detail datasets), read back by the packet walker and by the dataset store's import.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/dataset/client_dataset.h"
#include "wire/dataset/dataset_stream.h"
#include "wire/dataset/ds_base.h"
#include "wire/packet/packet_format.h"
#include "wire/packet/packet_metadata_testing.h"
#include "wire/packet/provider_dataset_testing.h"
#include "wire/packet/provider_packet.h"
#include "wire/dataset/store_export.h"
#include "wire/dataset/store_import.h"

namespace tolva {
namespace {

using testing::MakeProviderField;
using testing::MemoryDataset;
using testing::ProviderRow;
using testing::RecordBytes;
using T = TFieldType;

std::string I32(std::int32_t v) { return RecordBytes(v); }
std::string I16(std::int16_t v) { return RecordBytes(v); }

Bytes Build(MemoryDataset& d, std::uint16_t options = poUseQuoteChar) {
  TDataPacketWriter builder;
  builder.options = options;
  std::int32_t count = -1;
  PacketArray p = builder.BuildDataPacket(d, count);
  return Bytes(p.data(), p.data() + p.size());
}

Bytes Rows(const Bytes& packet) {
  const Metadata m = ReadMetadata(packet);
  return Bytes(packet.begin() + static_cast<std::ptrdiff_t>(m.rows_at), packet.end());
}

Bytes Export(DSBase& store) {
  PacketArray p;
  EXPECT_EQ(StreamDataPacket(store, p), PacketResult::kOk);
  return Bytes(p.data(), p.data() + p.size());
}

// An object and an array: their own slots carry only whether they are null, their parts
// follow, and the array's element column stands once for all its elements.
TEST(ProviderStructured, ObjectAndArrayColumnsAndRows) {
  MemoryDataset d;
  ProviderField a = MakeProviderField("a", T::ftADT, 0, {MakeProviderField("x", T::ftInteger)});
  a.object_type = "POINT";
  ProviderField arr = MakeProviderField(
      "arr", T::ftArray, 2, {MakeProviderField("arr[0]", T::ftInteger), MakeProviderField("arr[1]", T::ftInteger)});
  d.fields = {a, arr};
  d.Number();  // a 1, x 2, arr 3, arr[0] 4, arr[1] 5
  d.rows = {{"", I32(1), "", I32(2), std::nullopt},
            {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  const Bytes packet = Build(d);
  const Metadata m = ReadMetadata(packet);
  ASSERT_EQ(m.column_count, 4);
  EXPECT_EQ(m.columns[0].type, 0x010C0001u);
  EXPECT_EQ(Text(m.columns[0].params.at("TYPENAME")), "POINT");
  EXPECT_EQ(m.columns[1].name, "x");
  EXPECT_EQ(m.columns[2].type, 0x030D0002u);
  EXPECT_EQ(Text(m.columns[2].params.at("TYPENAME")), "");
  EXPECT_EQ(m.columns[3].name, "arr[0]");
  EXPECT_EQ(U16(&packet[kHeaderMajorVersionAt]), kPacketObjectVersion);
  // Five slots (a, x, arr and two elements): two state bytes per row.
  EXPECT_EQ(Rows(packet), (Bytes{0, 0x00, 0x01, 1, 0, 0, 0, 2, 0, 0, 0,  // e1 null
                                 0, 0x55, 0x01}));                      // all null
}

TEST(ProviderStructured, NestedRowsAndNullNestedFields) {
  MemoryDataset nested;
  nested.fields = {MakeProviderField("v", T::ftInteger)};
  nested.Number();
  MemoryDataset d;
  ProviderField n = MakeProviderField("n", T::ftDataSet);
  n.nested = &nested;
  d.fields = {MakeProviderField("id", T::ftInteger), n};
  d.Number();
  d.rows = {{I32(1), ""}, {I32(2), std::nullopt}, {I32(3), ""}};
  nested.master = &d;
  nested.rows_by_master = {{{I32(7)}, {I32(8)}}, {}, {}};
  const Bytes packet = Build(d);
  const Metadata m = ReadMetadata(packet);
  EXPECT_EQ(m.columns[1].type, 0x050E0001u);
  ASSERT_EQ(m.levels.size(), 1u);
  EXPECT_TRUE(m.levels[0].empty());
  EXPECT_EQ(m.row_count, 3u);
  EXPECT_EQ(Rows(packet), (Bytes{0, 0, 1, 0, 0, 0, 2, 0, 0, 0,  // two nested rows follow
                                 0, 0, 7, 0, 0, 0, 0, 0, 8, 0, 0, 0,
                                 0, 0x04, 2, 0, 0, 0,   // a null nested field: no count
                                 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));  // an empty one: count 0
  // Left on the server: the count with bit 31 and no rows.
  d.First();
  EXPECT_EQ(Rows(Build(d, poFetchDetailsOnDemand)),
            (Bytes{0, 0, 1, 0, 0, 0, 0, 0, 0, 0x80, 0, 0x04, 2, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0x80}));
}

// Every kind of structure in one packet, read back by the store's import and exported again:
// the columns of all levels, the positions that keys and links count in, the rows.
TEST(ProviderStructured, WholeTreeImportsAndExportsAgain) {
  MemoryDataset lines, refs, notes, orders;
  lines.fields = {MakeProviderField("item", T::ftString, 8), MakeProviderField("qty", T::ftInteger)};
  refs.fields = {MakeProviderField("code", T::ftInteger)};
  notes.name = "notes";
  notes.fields = {MakeProviderField("order_id", T::ftInteger), MakeProviderField("text", T::ftString, 20)};
  notes.active = false;
  for (MemoryDataset* d : {&lines, &refs, &notes}) d->Number().master = &orders;

  ProviderField addr = MakeProviderField(
      "addr", T::ftADT, 0, {MakeProviderField("street", T::ftString, 10), MakeProviderField("zip", T::ftInteger)});
  ProviderField scores = MakeProviderField("scores", T::ftArray, 3,
                                           {MakeProviderField("scores[0]", T::ftSmallint),
                                            MakeProviderField("scores[1]", T::ftSmallint),
                                            MakeProviderField("scores[2]", T::ftSmallint)});
  ProviderField line_field = MakeProviderField("lines", T::ftDataSet);
  line_field.nested = &lines;
  ProviderField ref_field = MakeProviderField("ref", T::ftReference);
  ref_field.nested = &refs;
  orders.fields = {MakeProviderField("id", T::ftInteger), addr, scores, line_field, ref_field};
  orders.Number();  // id 1, addr 2, street 3, zip 4, scores 5, elements 6-8, lines 9, ref 10
  orders.details = {{&notes, {"id"}, {"order_id"}}};
  orders.keys = {"id"};
  orders.rows = {{I32(5), "", "x", I32(9), "", I16(1), I16(2), I16(3), "", ""},
                 {I32(6), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, std::nullopt, std::nullopt, ""}};
  lines.rows_by_master = {{{"pen", I32(2)}, {"ink", I32(1)}}, {}};
  refs.rows_by_master = {{{I32(42)}}, {}};
  notes.rows_by_master = {{{I32(5), "rush"}}, {}};

  TDataPacketWriter builder;
  std::int32_t count = -1;
  PacketArray built = builder.BuildDataPacket(orders, count);
  const Bytes packet(built.data(), built.data() + built.size());
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(notes.active) << "the builder opens a closed detail dataset";

  const Metadata m = ReadMetadata(packet);
  std::vector<std::string> names;
  for (const Column& c : m.columns) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "addr", "street", "zip", "scores", "scores[0]",
                                             "lines", "item", "qty", "ref", "code", "notes",
                                             "order_id", "text"}));
  EXPECT_EQ(m.column_count, 14);
  EXPECT_EQ(m.columns[6].type, 0x050E0002u);
  EXPECT_EQ(m.columns[9].type, 0x050E0001u);
  EXPECT_EQ(Text(m.columns[9].params.at("SUBTYPE")), "Reference");
  EXPECT_EQ(m.columns[11].type, 0x010E0002u);
  ASSERT_EQ(m.levels.size(), 3u);
  ASSERT_EQ(m.levels[1].size(), 1u);  // a referenced dataset is read-only
  EXPECT_EQ(m.levels[1][0].first, "READONLY");
  // The detail sits at position 11 of its level (the array's three elements count), linked
  // by its master's column 1 to its own column 1.
  EXPECT_EQ(m.dataset.at("MD_FIELDLINKS").value, (Bytes{3, 0, 0, 0, 11, 0, 1, 0, 1, 0}));
  EXPECT_EQ(m.dataset.at("PRIMARY_KEY").value, (Bytes{1, 0, 0, 0, 1, 0}));

  DSBase store;
  ASSERT_EQ(AcceptDataPacket(store, packet, true), PacketResult::kOk);
  ASSERT_EQ(store.Fields().size(), 11u);  // the array's elements repeated
  EXPECT_EQ(store.Fields()[1].type, kStoreAdt);
  EXPECT_EQ(store.Fields()[4].type, kStoreArray);
  EXPECT_EQ(store.Fields()[7].Name(), "scores[2]");
  EXPECT_EQ(store.Fields()[8].type, kStoreNested);
  ASSERT_EQ(store.Links().size(), 3u);
  EXPECT_EQ(store.Links()[2].pairs, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{1, 1}}));
  EXPECT_EQ(store.VisibleCount(), 2u);
  const DSBase& line_store = *store.Links()[0].store;
  EXPECT_EQ(line_store.SlotCount(), 2u);
  EXPECT_EQ(TextOfStored(line_store.StoredText(line_store.Value(2, line_store.Fields()[0]))),
            "ink");
  std::int16_t third = 0;
  std::memcpy(&third, store.Value(1, store.Fields()[7]), 2);
  EXPECT_EQ(third, 3);
  EXPECT_EQ(store.State(2, store.Fields()[1]), kStateBlank);
  EXPECT_EQ(store.State(1, store.Fields()[1]), kStateValue);

  const Bytes exported = Export(store);
  DSBase again;
  ASSERT_EQ(AcceptDataPacket(again, exported, true), PacketResult::kOk);
  EXPECT_EQ(Export(again), exported);

  builder.CloseDetails();
  EXPECT_FALSE(notes.active);
}

// With details left on the server, open detail datasets are closed while the rows are
// written; otherwise a level that had to open its details closes them at its end.
TEST(ProviderStructured, DetailDatasetsOpenAndClose) {
  for (const bool on_demand : {false, true}) {
    SCOPED_TRACE(on_demand);
    MemoryDataset master, detail;
    detail.name = "d";
    detail.fields = {MakeProviderField("k", T::ftInteger)};
    detail.Number().master = &master;
    detail.rows_by_master = {{{I32(1)}}};
    master.fields = {MakeProviderField("k", T::ftInteger)};
    master.Number().rows = {{I32(1)}};
    master.details = {{&detail, {"k"}, {"k"}}};
    const Bytes rows = Rows(Build(master, on_demand ? poFetchDetailsOnDemand : poUseQuoteChar));
    EXPECT_EQ(detail.active, !on_demand);
    EXPECT_EQ(rows, on_demand ? (Bytes{0, 0, 1, 0, 0, 0, 0, 0, 0, 0x80})
                              : (Bytes{0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
  }
}

TEST(ProviderStructured, StructuresTheBuilderRefuses) {
  MemoryDataset inner;
  inner.fields = {MakeProviderField("v", T::ftInteger)};
  ProviderField no_nested = MakeProviderField("n", T::ftDataSet);
  ProviderField nested_array = MakeProviderField(
      "aa", T::ftArray, 1,
      {MakeProviderField("aa[0]", T::ftArray, 1, {MakeProviderField("aa[0][0]", T::ftInteger)})});
  const struct {
    ProviderField field;
    std::string message;
    bool needs_row;
  } cases[] = {
      {MakeProviderField("v", T::ftVariant), "Field 'v' is of an unknown type", false},
      {MakeProviderField("a", T::ftArray, 2, {MakeProviderField("a[0]", T::ftInteger)}),
       "Array field 'a' has 1 element fields for 2 elements", false},
      {no_nested, "Field 'n' has no nested dataset", false},
      {nested_array, "Array elements of type TArrayField are not supported", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    MemoryDataset d;
    d.fields = {c.field};
    d.Number();
    if (c.needs_row) d.rows = {{"", "", I32(1)}};
    try {
      Build(d);
      ADD_FAILURE() << "no error";
    } catch (const EDSWriter& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // A dataset that is its own nested dataset would make levels without end.
  MemoryDataset self;
  self.fields = {MakeProviderField("me", T::ftDataSet)};
  self.fields[0].nested = &self;
  try {
    Build(self.Number());
    ADD_FAILURE() << "no error";
  } catch (const EDSWriter& e) {
    EXPECT_STREQ(e.what(), "Too many nested levels for a data packet");
  }
}

// Display properties travel in "FIELDPROPS" through the store into the client dataset's
// fields, and from there into component text.
TEST(ProviderStructured, FieldPropsReachTheClientDatasetsFields) {
  MemoryDataset d;
  ProviderField price = MakeProviderField("price", T::ftFloat);
  price.display = {FieldProperty::String("DisplayLabel", "Price"),
                   FieldProperty::Boolean("Visible", false), FieldProperty::Integer("MaxValue", 100)};
  d.fields = {price};
  d.Number().rows = {{RecordBytes(2.5)}};
  TClientDataSet ds;
  ds.SetData(Variant::Bytes(Build(d, poIncFieldProps)));
  ASSERT_EQ(ds.FieldCount(), 1u);
  const std::string text = WriteComponentText(ds);
  EXPECT_NE(text.find("    DisplayLabel = 'Price'\r\n    FieldName = 'price'\r\n    Visible = False\r\n"
                      "    MaxValue = 100.000000000000000000\r\n"),
            std::string::npos)
      << text;
  TClientDataSet back;
  ReadComponentText(text, back);
  EXPECT_EQ(WriteComponentText(back), text);
}

}  // namespace
}  // namespace tolva
