/*
 * Tests for the field objects a client dataset builds from store columns. Each case builds a
 * packet with PacketBuilder, loads it through TClientDataSet::SetData, and checks one of three
 * things: the field's class, its published property lines, or its value text. The Lines helper
 * turns PublishedProperties into component-text form so expectations compare as plain strings.
 * Property round trips go through CreateFieldByClassName and SetPublishedProperty. Text round
 * trips go through Edit, SetAsString and Post, and compare the dataset's Data bytes before and
 * after.
 */
#include "wire/dataset/dataset_field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wire/dataset/client_dataset.h"
#include "wire/dataset/store_import_testing.h"

namespace tolva {
namespace {

using testing::PacketBuilder;

// The property lines of a field, one text per property as component text would show them.
std::vector<std::string> Lines(const TField& field) {
  // The lines keep the order PublishedProperties gives, and the expectations rely on that order.
  // FieldName is always present, so a field with only default properties gives exactly one line.
  std::vector<std::string> out;
  for (const FieldProperty& p : field.PublishedProperties()) {
    std::string value;
    switch (p.kind) {
      case FieldProperty::Kind::kString:
        // String values are wrapped in single quotes with no escaping, so an expected text
        // containing a quote would not round-trip here.
        value = "'" + p.text + "'";
        break;
      case FieldProperty::Kind::kIdent:
        value = p.text;
        break;
      case FieldProperty::Kind::kInteger:
        value = std::to_string(p.integer);
        break;
      case FieldProperty::Kind::kBoolean:
        value = p.boolean ? "True" : "False";
        break;
      case FieldProperty::Kind::kSet:
        // A set prints as its element names inside brackets, separated by commas. An empty set
        // prints as "[]", which is what the "flags 0" case expects.
        value = "[";
        for (std::size_t i = 0; i < p.elements.size(); ++i)
          value += (i ? ", " : "") + p.elements[i];
        value += "]";
        break;
      case FieldProperty::Kind::kExtended:
        AppendExtendedFixedNotation(value, p.extended);
        break;
      case FieldProperty::Kind::kCurrency:
        // Currency prints its stored integer followed by "c", so an expected Currency line cannot
        // match a plain Integer line.
        value = std::to_string(p.integer) + "c";
        break;
    }
    out.push_back(p.name + " = " + value);
  }
  return out;
}

// One table-driven column. Type and attributes go to PacketBuilder::Column unchanged, and each
// optional parameter is added only when set, so leaving one out tests the default.
struct ColumnCase {
  const char* what;
  std::uint32_t type;
  std::uint16_t attributes;
  const char* subtype;  // or nullptr
  int width;            // "WIDTH" when not 0
  int decimals;         // "DECIMALS" when not 0
  // A value of -1 sends no PROVFLAGS parameter at all. A value of 0 is a real value and yields an
  // empty ProviderFlags set.
  int provflags;        // "PROVFLAGS" when not -1
  std::string_view class_name;
  // These are the expected lines that follow FieldName; the loop below puts the FieldName line in
  // front of them.
  std::vector<std::string> lines;  // after FieldName
};

// Size is written only when it differs from the class default. So "text 20" gives no Size line
// while 9 and 21 do, and BCD scale 4 and FMTBCD scale 8 give none. PROVFLAGS 3 equals
// kDefaultProviderFlags, so it writes no ProviderFlags line, while 7 adds pfInKey to the set.
TEST(DatasetField, ClassAndPropertyLinesFollowTheColumn) {
  const ColumnCase cases[] = {
      {"text 9", 0x490001, 0, nullptr, 9, 0, -1, "TStringField", {"Size = 9"}},
      {"text 20", 0x490001, 0, nullptr, 20, 0, -1, "TStringField", {}},
      {"text 21", 0x490001, 0, nullptr, 21, 0, -1, "TStringField", {"Size = 21"}},
      {"fixed char", 0x490001, 0, "FixedChar", 20, 0, -1, "TStringField", {"FixedChar = True"}},
      {"guid", 0x490001, 0, "Guid", 38, 0, -1, "TGuidField", {"Size = 38"}},
      {"wide", 0x4A0001, 0, nullptr, 40, 0, -1, "TWideStringField", {}},
      {"flags 3", 0x10004, 0, nullptr, 0, 0, 3, "TIntegerField", {}},
      {"flags 0", 0x10004, 0, nullptr, 0, 0, 0, "TIntegerField", {"ProviderFlags = []"}},
      {"flags 7",
       0x10004,
       0,
       nullptr,
       0,
       0,
       7,
       "TIntegerField",
       {"ProviderFlags = [pfInUpdate, pfInWhere, pfInKey]"}},
      {"read-only required",
       0x10002,
       6,
       nullptr,
       0,
       0,
       -1,
       "TSmallintField",
       {"ReadOnly = True", "Required = True"}},
      {"autoinc", 0x10004, 0, "Autoinc", 0, 0, -1, "TAutoIncField", {"ReadOnly = True"}},
      {"largeint", 0x20008, 0, nullptr, 0, 0, -1, "TLargeintField", {}},
      {"word", 0x20002, 0, nullptr, 0, 0, -1, "TWordField", {}},
      {"u32", 0x20004, 0, nullptr, 0, 0, -1, "TIntegerField", {}},
      {"bool", 0x30002, 0, nullptr, 0, 0, -1, "TBooleanField", {}},
      {"money", 0x40008, 0, "Money", 0, 0, -1, "TCurrencyField", {}},
      {"bcd", 0x50012, 0, nullptr, 10, 2, -1, "TBCDField", {"Precision = 10", "Size = 2"}},
      {"bcd scale 4", 0x50012, 0, nullptr, 0, 4, -1, "TBCDField", {}},
      {"fmtbcd", 0x120012, 0, nullptr, 18, 8, -1, "TFMTBCDField", {"Precision = 18"}},
      {"time", 0x70004, 0, nullptr, 0, 0, -1, "TTimeField", {}},
      {"timestamp", 0x110010, 0, nullptr, 0, 0, -1, "TSQLTimeStampField", {}},
      {"bytes 16", 0xB0010, 0, nullptr, 0, 0, -1, "TBytesField", {}},
      {"varbytes 30", 0x4B0001, 0, nullptr, 30, 0, -1, "TVarBytesField", {"Size = 30"}},
      {"memo", 0x4B0004, 0, "Text", 0, 0, -1, "TMemoField", {"BlobType = ftMemo"}},
      {"hmemo", 0x4B0004, 0, "HMemo", 0, 0, -1, "TMemoField", {"BlobType = ftOraClob"}},
      {"graphic", 0x4B0004, 0, "Graphics", 0, 0, -1, "TGraphicField", {"BlobType = ftGraphic"}},
      {"wide memo", 0x4B0004, 0, "WideText", 0, 0, -1, "TWideMemoField", {"BlobType = ftWideMemo"}},
      {"blob", 0x4B0004, 0, nullptr, 0, 0, -1, "TBlobField", {}},
      {"blob 100", 0x4B0004, 0, "Binary", 100, 0, -1, "TBlobField", {"Size = 100"}},
      {"ole", 0x4B0004, 0, "Ole", 0, 0, -1, "TBlobField", {"BlobType = ftParadoxOle"}},
  };
  for (const ColumnCase& c : cases) {
    // Each case gets a fresh packet and dataset, so no state carries over from one case to the
    // next.
    PacketBuilder b(1);
    b.Column("c", c.type, c.attributes);
    if (c.subtype != nullptr) b.Text(0, "SUBTYPE", c.subtype);
    if (c.decimals != 0) b.U16(0, "DECIMALS", static_cast<std::uint16_t>(c.decimals));
    if (c.width != 0) b.U16(0, "WIDTH", static_cast<std::uint16_t>(c.width));
    // PROVFLAGS travels as a single byte here, so a case's flags must fit in 0 to 255.
    if (c.provflags >= 0)
      b.Param(0, "PROVFLAGS", 0x10001, {static_cast<std::uint8_t>(c.provflags)});
    TClientDataSet ds;
    ds.SetData(b.Take());
    // ASSERT ends the whole test at the first case that yields no field, because Fields(0) would
    // then have nothing to check.
    ASSERT_EQ(ds.FieldCount(), 1u) << c.what;
    EXPECT_EQ(ds.Fields(0).ClassName(), c.class_name) << c.what;
    std::vector<std::string> expected{"FieldName = 'c'"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(Lines(ds.Fields(0)), expected) << c.what;
  }
}

// A column's "FIELDPROPS" (u32 count, then a property list of the component stream) gives
// its field the display properties in it. The list comes from outside: anything but display
// properties is left out, and a malformed list gives nothing at all.
TEST(DatasetField, FieldPropsGiveDisplayProperties) {
  // Wraps property bytes between list start and list end markers. The stream's byte count is put
  // in front as a little-endian u32, the layout the comment above the test describes.
  auto list = [](std::vector<std::uint8_t> properties) {
    std::vector<std::uint8_t> stream = {1};  // list start
    stream.insert(stream.end(), properties.begin(), properties.end());
    stream.push_back(0);  // list end
    const auto n = static_cast<std::uint32_t>(stream.size());
    std::vector<std::uint8_t> value = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                       static_cast<std::uint8_t>(n >> 16),
                                       static_cast<std::uint8_t>(n >> 24)};
    value.insert(value.end(), stream.begin(), stream.end());
    return value;
  };
  // A DisplayLabel property whose value reads back as 'HN'.
  const std::vector<std::uint8_t> label = {12, 'D', 'i', 's', 'p', 'l', 'a', 'y', 'L', 'a', 'b',
                                           'e', 'l', 6, 2, 'H', 'N'};
  // A FieldName property inside FIELDPROPS. It is not a display property, so it must neither
  // rename the field nor add a line.
  const std::vector<std::uint8_t> name = {9, 'F', 'i', 'e', 'l', 'd', 'N', 'a', 'm', 'e', 6, 1, 'z'};
  const std::vector<std::uint8_t> odd = {3, 'O', 'd', 'd', 1, 2, 5, 0};  // a list value
  auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The array stays whole; the list inside it ends in the middle of the label's value.
  std::vector<std::uint8_t> truncated = list(label);
  // Dropping the last three bytes removes both characters of 'HN' and the list end marker.
  truncated.resize(truncated.size() - 3);
  // Lowering the count's low byte by three keeps the u32 count equal to the shortened stream (19
  // becomes 16). That way only the inner list is malformed, not the outer array.
  truncated[0] -= 3;
  const struct {
    const char* what;
    std::vector<std::uint8_t> value;
    std::vector<std::string> lines;
  } cases[] = {
      {"label", list(label), {"DisplayLabel = 'HN'", "FieldName = 'c'"}},
      {"others left out", list(join({name, odd, label})), {"DisplayLabel = 'HN'", "FieldName = 'c'"}},
      {"truncated", truncated, {"FieldName = 'c'"}},
  };
  for (const auto& c : cases) {
    PacketBuilder b(1);
    b.Column("c", 0x10004).Param(0, "FIELDPROPS", 0x808B0001, c.value);
    TClientDataSet ds;
    ds.SetData(b.Take());
    ASSERT_EQ(ds.FieldCount(), 1u) << c.what;
    EXPECT_EQ(Lines(ds.Fields(0)), c.lines) << c.what;
  }
}

// Of the seven columns, only "kept" gets a field; this shows FieldCount counts fields, not store
// columns.
TEST(DatasetField, ColumnsWithoutAFieldClassGetNoField) {
  const std::pair<std::uint32_t, std::uint16_t> columns[] = {
      {0x10001, 0},
      {0x30001, 0},
      {0x30004, 0},
      {0x4000A, 0},  // no class for these types
      {0x10004, kFieldHidden},
      {0x10004, kFieldLinkField},
  };
  PacketBuilder b(7);
  for (const auto& [type, attributes] : columns) b.Column("x", type, attributes);
  b.Column("kept", 0x10004);
  TClientDataSet ds;
  ds.SetData(b.Take());
  ASSERT_EQ(ds.FieldCount(), 1u);
  EXPECT_EQ(ds.Fields(0).FieldName(), "kept");
}

// A field's published lines, set one by one on a new field of the same class, must reproduce the
// same lines and DataType. The BCD column covers Precision, Size, ProviderFlags and Origin; the
// memo column covers BlobType.
TEST(DatasetField, PropertiesReadBackReproduceTheLines) {
  PacketBuilder b(2);
  // WIDTH 12 and DECIMALS 2 give Precision 12 and Size 2. PROVFLAGS 4 is pfInKey alone, so it
  // differs from the default and is written.
  b.Column("amount", 0x50012)
      .U16(0, "DECIMALS", 2)
      .U16(0, "WIDTH", 12)
      .Param(0, "PROVFLAGS", 0x10001, {4})
      .Text(0, "ORIGIN", "t.amount");
  b.Column("memo", 0x4B0004).Text(0, "SUBTYPE", "Text");
  TClientDataSet ds;
  ds.SetData(b.Take());
  for (std::size_t i = 0; i < ds.FieldCount(); ++i) {
    const TField& original = ds.Fields(i);
    // This mirrors loading component text: the class name picks the field class, and then each
    // property line is applied in turn with no dataset bound.
    auto copy = CreateFieldByClassName(original.ClassName());
    ASSERT_NE(copy, nullptr);
    for (const FieldProperty& p : original.PublishedProperties()) {
      // Every published line must be accepted, because SetPublishedProperty answers false only for
      // a name or kind the class does not publish.
      EXPECT_TRUE(copy->SetPublishedProperty(p)) << p.name;
    }
    EXPECT_EQ(copy->PublishedProperties(), original.PublishedProperties());
    EXPECT_EQ(copy->DataType(), original.DataType());
  }
}

// Text forms: each value loaded from a packet reads as `text`, and setting `text` back
// gives the same value bytes.
TEST(DatasetField, TextFormsReadAndSetBack) {
  struct Case {
    const char* what;
    std::uint32_t type;
    int width, decimals;
    std::vector<std::uint8_t> value;
    std::string text;
  } cases[] = {
      {"int16", 0x10002, 0, 0, {0xFE, 0xFF}, "-2"},
      {"int64", 0x10008, 0, 0, {1, 0, 0, 0, 0, 0, 0, 0x80}, "-9223372036854775807"},
      {"word", 0x20002, 0, 0, {0xFF, 0xFF}, "65535"},
      {"float", 0x40008, 0, 0, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, "1.5"},
      {"bool", 0x30002, 0, 0, {0xFF, 0xFF}, "True"},
      {"bcd", 0x50012, 10, 2, {10, 2, 0x00, 0x00, 0x01, 0x23, 0x45}, "123.45"},
      {"negative bcd", 0x50012, 4, 0, {4, 0x80, 0x00, 0x07}, "-7"},
      {"date", 0x60004, 0, 0, {0x22, 0x49, 0x0B, 0x00}, "2026-01-02"},
      {"time", 0x70004, 0, 0, {0x88, 0xDA, 0x03, 0x03}, "14:03:04.200"},
      // (739618 days + 1 h) in milliseconds, as a double.
      {"datetime",
       0x80008,
       0,
       0,
       {0x00, 0x40, 0x93, 0xC5, 0x49, 0x0F, 0xCD, 0x42},
       "2026-01-02 01:00:00"},
      {"text", 0x490001, 8, 0, {'a', 'b', 'c'}, "abc"},
  };
  for (const Case& c : cases) {
    PacketBuilder b(1);
    b.Column("v", c.type);
    if (c.decimals != 0) b.U16(0, "DECIMALS", static_cast<std::uint16_t>(c.decimals));
    if (c.width != 0) b.U16(0, "WIDTH", static_cast<std::uint16_t>(c.width));
    std::vector<std::uint8_t> wire = c.value;
    // BCD values are sent as 18 bytes whatever their precision. The zero padding lies beyond the
    // precision digits that FormatBcd reads.
    if (TypeClass(c.type) == kClassBcd) wire.resize(18, 0);
    b.Status().Value(static_cast<std::uint32_t>(wire.size()), wire.data());
    TClientDataSet ds;
    ds.SetData(b.Take());
    TField& f = ds.Fields(0);
    EXPECT_EQ(f.AsString(), c.text) << c.what;
    // The store bytes are captured before the edit so the last check can show that setting the
    // same text changes no byte. That holds only when text and value map one to one.
    const std::vector<std::uint8_t> before = ds.Data().AsBytes();
    ds.Edit();
    // SetAsString needs Edit or Insert state, so the Edit and Post calls around it are required.
    f.SetAsString(c.text);
    ds.Post();
    EXPECT_EQ(f.AsString(), c.text) << c.what;
    EXPECT_EQ(ds.Data().AsBytes(), before) << c.what;
  }
}

}  // namespace
}  // namespace tolva
