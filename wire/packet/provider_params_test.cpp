// The provider builder's parameters: value encodings, provider options, keys, constraints and
// the provider's own parameters.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wire/packet/packet_format.h"
#include "wire/packet/packet_metadata_testing.h"
#include "wire/packet/provider_dataset_testing.h"
#include "wire/packet/provider_packet.h"

namespace tolva {
namespace {

using testing::MakeProviderField;
using testing::MemoryDataset;
using testing::RecordBytes;
using T = TFieldType;

// Numbers the dataset's fields before each build, so a case can change fields after setup and
// still get fresh numbers. The count goes in as -1 and is not read back. The packet is copied out
// as plain bytes for comparison.
Bytes Build(MemoryDataset& d, std::uint16_t options = poUseQuoteChar, bool constraints = true) {
  TDataPacketWriter builder;
  builder.options = options;
  builder.send_constraints = constraints;
  std::int32_t count = -1;
  PacketArray p = builder.BuildDataPacket(d.Number(), count);
  return Bytes(p.data(), p.data() + p.size());
}

// Each int is cut to its low byte, so 0xFF gives 255 and -1 would also give 0xFF. This keeps long
// expected-byte lists short to write.
Bytes Le(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

template <typename V>
Bytes Of(V v) {
  // Copies the host representation unchanged. It matches the packet's little-endian bytes only on
  // little-endian hosts, which value_codec.cpp asserts.
  Bytes out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

// A dataset with one integer field "id" and one text field "name".
MemoryDataset IdName() {
  MemoryDataset d;
  d.fields = {MakeProviderField("id", T::ftInteger), MakeProviderField("name", T::ftString, 10)};
  return d;
}

// Each case puts a single attribute "P" on a fresh dataset and checks its type word and value
// bytes. The delta flag shows only as the type's top bit, for example 0x80030002 for true with
// delta against 0x00030002 for false without. Worked values: Int16(-2) gives FE FF; Text("ab")
// gives a u16 length of 3, counting the NUL, then 'a' 'b' 0; the array item -32763 is 0x8005, so
// it appears as 05 80 after the u32 count 2.
TEST(ProviderParams, ValuesByKind) {
  using PV = ParamValue;
  const struct {
    const char* what;
    ParamValue value;
    bool delta;
    std::uint32_t type;
    Bytes bytes;
  } cases[] = {
      {"uint8", PV::UInt8(200), false, 0x00010001, Le({200})},
      {"int16", PV::Int16(-2), false, 0x00010002, Le({0xFE, 0xFF})},
      {"int32", PV::Int32(7), true, 0x80010004, Le({7, 0, 0, 0})},
      // A single has no 4-byte float form in a packet: it goes out as the same double.
      {"single", PV::Single(1.5f), false, 0x00040008, Of(1.5)},
      {"double", PV::Double(-0.25), false, 0x00040008, Of(-0.25)},
      {"date-time", PV::DateTime(45000.5), false, 0x00040008, Of(45000.5)},
      // Currency: the decimal class always takes 18 bytes, the value's 8 and zeros.
      {"currency", PV::Currency(12345), false, 0x00050008,
       Le({0x39, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"true", PV::Boolean(true), true, 0x80030002, Le({0xFF, 0xFF})},
      {"false", PV::Boolean(false), false, 0x00030002, Le({0, 0})},
      {"text", PV::Text("ab"), false, 0x00490002, Le({3, 0, 'a', 'b', 0})},
      {"empty text", PV::Text(""), false, 0x00490002, Le({1, 0, 0})},
      {"int16 array", PV::Array({PV::Int16(3), PV::Int16(-32763)}), false, 0x00820002,
       Le({2, 0, 0, 0, 3, 0, 5, 0x80})},
      {"int32 array", PV::Array({PV::Int32(1)}), false, 0x00820004, Le({1, 0, 0, 0, 1, 0, 0, 0})},
      {"empty array", PV::Array({}), false, 0x00820004, Le({0, 0, 0, 0})},
      {"double array", PV::Array({PV::Double(2.0)}), false, 0x008B0008,
       Le({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40})},
      {"boolean array", PV::Array({PV::Boolean(true), PV::Boolean(false)}), false, 0x008B0002,
       Le({2, 0, 0, 0, 0xFF, 0xFF, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDataset d = IdName();
    d.attributes = {{"P", c.value, c.delta}};
    const Metadata m = ReadMetadata(Build(d));
    // ASSERT rather than EXPECT, because the at() calls below would throw if "P" were missing.
    ASSERT_EQ(m.dataset.count("P"), 1u);
    EXPECT_EQ(m.dataset.at("P").type, c.type);
    EXPECT_EQ(m.dataset.at("P").value, c.bytes);
  }
  // Each value must throw EDSWriter with this message and code 0. The 0xFFFF-character text would
  // need a length of 0x10000 once its NUL is counted, which a u16 cannot hold.
  const ParamValue refused[] = {
      ParamValue{},                                                 // empty, null, int64, ...
      PV::Array({PV::Text("a")}),                                   // an array of text
      PV::Array({PV::Int16(1), PV::Int32(2)}),                      // mixed items
      PV::Array({PV::Array({})}),                                   // arrays of arrays
      PV::Text(std::string(0xFFFF, 'x')),                           // beyond a u16 length
  };
  for (const ParamValue& v : refused) {
    MemoryDataset d = IdName();
    d.attributes = {{"P", v, false}};
    // The build must throw; reaching ADD_FAILURE means the value was accepted.
    try {
      Build(d);
      ADD_FAILURE() << "no error";
    } catch (const EDSWriter& e) {
      EXPECT_STREQ(e.what(), "Value cannot be stored in an optional parameter");
      EXPECT_EQ(e.code(), 0);
    }
  }
}

// The dataset's own parameters come first, then those of OnGetDataSetProperties; both follow
// the builder's, in order.
TEST(ProviderParams, ProviderParametersFollowTheBuildersInOrder) {
  // The key makes PRIMARY_KEY the first parameter, ahead of the dataset's own "OWN" and the
  // callback's two.
  MemoryDataset d = IdName();
  d.keys = {"id"};
  d.attributes = {{"OWN", ParamValue::Int32(1), false}};
  TDataPacketWriter builder;
  // The callback reads the dataset's name at build time, so setting the name afterwards still
  // yields "cds".
  builder.on_get_dataset_properties = [](ProviderDataset& ds) {
    return std::vector<TPacketAttribute>{{"EVENT", ParamValue::Text(std::string(ds.Name())), true},
                                         {"LAST", ParamValue::Boolean(true), false}};
  };
  d.name = "cds";
  std::int32_t count = -1;
  // The builder is used directly rather than through Build so that the callback stays installed.
  PacketArray p = builder.BuildDataPacket(d.Number(), count);
  const Metadata m = ReadMetadata(Bytes(p.data(), p.data() + p.size()));
  std::vector<std::string> names;
  for (const auto& [name, value] : m.dataset_list) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"PRIMARY_KEY", "OWN", "EVENT", "LAST"}));
  EXPECT_EQ(Text(m.dataset.at("EVENT")), "cds");
  // The callback marked EVENT as delta, so its type has the top bit set.
  EXPECT_EQ(m.dataset.at("EVENT").type, 0x80490002u);
}

// Every case orders by "name", so DEFAULT_ORDER is present unless poRetainServerOrder suppresses
// it. The flag parameters come before DEFAULT_ORDER, and MD_SEMANTICS comes after it.
TEST(ProviderParams, OptionsGiveTheirDatasetParameters) {
  const struct {
    std::uint16_t options;
    std::vector<std::string> names;
  } cases[] = {
      {poUseQuoteChar, {"DEFAULT_ORDER"}},
      {poReadOnly, {"READONLY", "DEFAULT_ORDER"}},
      {poDisableEdits | poDisableInserts | poDisableDeletes | poNoReset,
       {"DISABLE_EDITS", "DISABLE_INSERTS", "DISABLE_DELETES", "NO_RESET_CALL", "DEFAULT_ORDER"}},
      {poRetainServerOrder, {}},
      {poCascadeDeletes, {"DEFAULT_ORDER", "MD_SEMANTICS"}},
      {poCascadeDeletes | poCascadeUpdates, {"DEFAULT_ORDER", "MD_SEMANTICS"}},
      // Bits the builder does not read change nothing.
      {poAllowMultiRecordUpdates | poAutoRefresh | poPropogateChanges | poAllowCommandText,
       {"DEFAULT_ORDER"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    MemoryDataset d = IdName();
    d.order = {{"name", false, false}};
    const Metadata m = ReadMetadata(Build(d, c.options));
    std::vector<std::string> names;
    for (const auto& [name, value] : m.dataset_list) names.push_back(name);
    EXPECT_EQ(names, c.names);
    // Every parameter other than DEFAULT_ORDER is checked here. MD_SEMANTICS is a delta int32
    // whose value is 3 with poCascadeUpdates and 1 with cascade deletes alone. Each of the others
    // is a non-delta boolean true, FF FF.
    for (const auto& [name, value] : m.dataset_list) {
      if (name == "MD_SEMANTICS") {
        EXPECT_EQ(value.type, 0x80010004u);
        EXPECT_EQ(Int(value), (c.options & poCascadeUpdates) ? 3 : 1);
      } else if (name != "DEFAULT_ORDER") {
        EXPECT_EQ(value.type, 0x00030002u) << name;
        EXPECT_EQ(value.value, Le({0xFF, 0xFF})) << name;
      }
    }
  }
}

// Fields are numbered id 1 and name 2. Wherever an item has the 32-bit form, the first flag of an
// order or index entry adds 0x00800000 and the second adds 0x00400000. For example, {"id", false,
// true} gives 01 00 40 00. A key served by a unique index takes that index's items in 32-bit form
// and is not repeated as UNIQUE_KEY. Without such an index, the key is sent as bare 16-bit field
// numbers in the key's own order.
TEST(ProviderParams, KeysAndIndexes) {
  using O = ProviderOrderField;
  const struct {
    const char* what;
    std::vector<std::string> keys;
    std::vector<ProviderIndex> unique;
    std::vector<O> order;
    ParamList expected;  // the dataset parameters
  } cases[] = {
      {"key without an index: 16-bit items", {"name", "id"}, {}, {},
       {{"PRIMARY_KEY", {0x00820002, Le({2, 0, 0, 0, 2, 0, 1, 0})}}}},
      {"key with its unique index: 32-bit items, not repeated",
       {"id"},
       {{{"name", false, false}}, {{"id", false, true}}},
       {},
       {{"PRIMARY_KEY", {0x00820004, Le({1, 0, 0, 0, 1, 0x40, 0, 0})}},
        {"UNIQUE_KEY", {0x00820004, Le({1, 0, 0, 0, 2, 0, 0, 0})}}}},
      {"a descending index serves no key",
       {"id"},
       {{{"id", true, false}}},
       {},
       {{"PRIMARY_KEY", {0x00820002, Le({1, 0, 0, 0, 1, 0})}},
        {"UNIQUE_KEY", {0x00820004, Le({1, 0, 0, 0, 1, 0x80, 0, 0})}}}},
      {"an index that begins with the key serves it",
       {"id"},
       {{{"id", false, false}, {"name", false, false}}},
       {},
       {{"PRIMARY_KEY", {0x00820004, Le({2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0})}}}},
      {"default order with its flags",
       {},
       {},
       {{"name", true, false}, {"id", false, true}},
       {{"DEFAULT_ORDER", {0x00820004, Le({2, 0, 0, 0, 2, 0x80, 0, 0, 1, 0x40, 0, 0})}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDataset d = IdName();
    d.keys = c.keys;
    d.unique = c.unique;
    d.order = c.order;
    const Metadata m = ReadMetadata(Build(d));
    // Both names and order are compared, so an extra, missing or reordered parameter fails the
    // check.
    ASSERT_EQ(m.dataset_list.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(m.dataset_list[i].first, c.expected[i].first);
      EXPECT_EQ(m.dataset_list[i].second.type, c.expected[i].second.type);
      EXPECT_EQ(m.dataset_list[i].second.value, c.expected[i].second.value);
    }
  }
  // A key the dataset does not know fails as its field lookup; a sub-field it knows but the
  // level has no column of is -1.
  MemoryDataset d = IdName();
  // The dataset's name prefixes the lookup error as "q: ".
  d.name = "q";
  d.keys = {"nosuch"};
  try {
    Build(d);
    ADD_FAILURE() << "no error";
  } catch (const EDSWriter& e) {
    EXPECT_STREQ(e.what(), "q: Field 'nosuch' not found");
  }
  MemoryDataset adt;
  adt.fields = {MakeProviderField("a", T::ftADT, 0, {MakeProviderField("x", T::ftInteger)})};
  adt.keys = {"x"};
  // The u32 count 1 is followed by -1 as a 16-bit item, FF FF.
  EXPECT_EQ(ReadMetadata(Build(adt)).dataset.at("PRIMARY_KEY").value, Le({1, 0, 0, 0, 0xFF, 0xFF}));
}

// Constraints and default expressions: u32 T, u32 L, u32 field index, a zero flag, the error
// text with its NUL, then the expression as the parser compiled it.
TEST(ProviderParams, ConstraintsAndDefaultExpressions) {
  // Fields are numbered a 1, x 2 and n 3. Parameters come out as the record checks in order, then
  // each field by number, with a field's default before its domain.
  MemoryDataset d;
  ProviderField a = MakeProviderField("a", T::ftADT, 0, {MakeProviderField("x", T::ftInteger)});
  a.children[0].custom_constraint = "x > 0";  // the sub-field counts in the field list
  ProviderField n = MakeProviderField("n", T::ftInteger);
  n.default_expression = "1";
  n.imported_constraint = "n < 9";
  n.constraint_error_message = "too big";
  d.fields = {a, n};
  // A check with no message gets the fixed prefix followed by its first expression. The second
  // check shows this as "Record or field constraint failed. n <> 3".
  d.checks = {{"", "a is not null", "need a"}, {"n <> 3", "", ""}};
  // Every compiled expression body is these two bytes, which the value lambda appends as 'X' 'Y'.
  d.compiled = "XY";
  auto value = [](std::uint32_t index, const std::string& text) {
    // T counts the bytes that follow it: L (4), the index (4), the flag (1), the text with its
    // NUL, and the 2 expression bytes. For "need a", L is 7 and T is 9 + 7 + 2 = 18. For an empty
    // text, T is 11.
    Bytes b = Of(static_cast<std::uint32_t>(9 + (text.empty() ? 0 : text.size() + 1) + 2));
    // L includes the NUL and is 0 for an empty text, in which case no NUL is written.
    const Bytes l = Of(static_cast<std::uint32_t>(text.empty() ? 0 : text.size() + 1));
    b.insert(b.end(), l.begin(), l.end());
    const Bytes i = Of(index);
    b.insert(b.end(), i.begin(), i.end());
    b.push_back(0);
    if (!text.empty()) b.insert(b.end(), text.c_str(), text.c_str() + text.size() + 1);
    b.push_back('X');
    b.push_back('Y');
    return b;
  };
  // The sub-field's domain text names it by its path "a.x". Field n's default has no text.
  const ParamList expected = {
      {"BDERECORD_X", {0x004B0004, value(0, "need a")}},
      {"BDERECORD_X", {0x004B0004, value(0, "Record or field constraint failed. n <> 3")}},
      {"BDEDOMAIN_X", {0x004B0004, value(2, "Record or field constraint failed. Field: a.x x > 0")}},
      {"BDEDEFAULT_X", {0x004B0004, value(3, "")}},
      {"BDEDOMAIN_X", {0x004B0004, value(3, "too big")}},
  };
  const Metadata m = ReadMetadata(Build(d));
  ASSERT_EQ(m.dataset_list.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(m.dataset_list[i].first, expected[i].first) << i;
    EXPECT_EQ(m.dataset_list[i].second.type, expected[i].second.type) << i;
    EXPECT_EQ(m.dataset_list[i].second.value, expected[i].second.value) << i;
  }
  // With send_constraints off, no constraint or default parameter is written, and nothing else is
  // in this dataset's list.
  EXPECT_TRUE(ReadMetadata(Build(d, poUseQuoteChar, false)).dataset_list.empty());

  // A failing preparation names what failed and where.
  const struct {
    std::string dataset_name, component_name;
    bool record;
    std::string message;
  } failures[] = {
      {"cds", "", true, "cds: Preparation of record constraint failed with error \"syntax error\""},
      {"", "", true, "Preparation of record constraint failed with error \"syntax error\""},
      {"cds", "", false, "cds.n: Preparation of field constraint failed with error \"syntax error\""},
      {"", "", false, "n: Preparation of field constraint failed with error \"syntax error\""},
      {"cds", "Field1", false,
       "Field1: Preparation of field constraint failed with error \"syntax error\""},
  };
  // As the expected messages show, the test dataset's preparation rejects "fail" with "syntax
  // error". A record failure is prefixed by the dataset name. A field failure is prefixed by
  // "dataset.field" or just the field, and a component name replaces that prefix.
  for (const auto& f : failures) {
    MemoryDataset e;
    e.name = f.dataset_name;
    ProviderField field = MakeProviderField("n", T::ftInteger);
    field.component_name = f.component_name;
    if (!f.record) field.custom_constraint = "fail";
    e.fields = {field};
    if (f.record) e.checks = {{"fail", "", ""}};
    try {
      Build(e);
      ADD_FAILURE() << "no error";
    } catch (const EDSWriter& err) {
      EXPECT_EQ(err.what(), f.message);
    }
  }
  // A dataset without an expression parser cannot carry a default expression.
  struct NoParser : MemoryDataset {
    // Forwards to the base ProviderDataset version, bypassing MemoryDataset's parser.
    std::vector<std::uint8_t> CompileExpression(std::string_view e, std::string_view f,
                                                std::uint32_t o) override {
      return ProviderDataset::CompileExpression(e, f, o);
    }
  } plain;
  // Reuses n, whose default expression is what makes this build throw.
  plain.fields = {n};
  EXPECT_THROW(Build(plain), EDSWriter);
}

}  // namespace
}  // namespace tolva
