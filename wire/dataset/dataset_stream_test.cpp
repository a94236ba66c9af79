/*
 * Tests writing client datasets as component streams and reading them back. Datasets are opened
 * from packets built by BuildTestPacket and written with WriteComponentText, and the output is
 * compared line for line. Or the text is edited to add, change or corrupt lines and then read with
 * ReadComponentText. Helpers split the text at CR LF, cut out the field objects' lines and
 * hex-encode bytes the way the "Data" block shows them. Refused streams are checked for their
 * exact EReadError message and for leaving the dataset untouched. Failures when opening are
 * checked for their EDatabaseError message and a closed dataset.
 */
#include "wire/dataset/dataset_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <sstream>
#include <string>
#include <vector>

#include "wire/dataset/client_dataset.h"
#include "wire/component/component_parser.h"
#include "wire/dataset/internal/dataset_stream_registry.h"
#include "wire/dataset/dataset_stream_testing.h"

namespace tolva {
namespace {

using testing::BuildTestPacket;
using testing::HnVnColumns;
using testing::kInt32Type;
using testing::kTextType;
using testing::Raw;
using testing::TestColumn;
using testing::TestRow;

// Shorthand for a TestColumn in positional order: name, type word, attributes, origin, provider
// flags, width, decimals, subtype. Only the leading ones are usually given.
TestColumn C(std::string name, std::uint32_t type, std::uint16_t attributes = 0, std::string origin = "",
             std::optional<std::int32_t> provflags = std::nullopt, std::int32_t width = 0,
             std::int32_t decimals = 0, std::string subtype = "") {
  return {std::move(name), type, attributes, std::move(origin), provflags, width, decimals, std::move(subtype)};
}

// Splits at CR LF. A trailing piece without CR LF gets "<no CR LF>" appended, so a missing
// terminator shows up in comparisons. A text that ends in CR LF yields no empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

void Open(TClientDataSet& ds, const std::vector<TestColumn>& columns,
          const std::vector<TestRow>& rows = {}) {
  // The change log is turned off, so edits change the rows themselves and the exported packet
  // holds them with no log.
  ds.SetData(BuildTestPacket(columns, rows));
  ds.SetLogChanges(false);
}

std::string TextOf(const std::vector<TestColumn>& columns, const std::vector<TestRow>& rows = {}) {
  TClientDataSet ds;
  Open(ds, columns, rows);
  return WriteComponentText(ds);
}

// The field objects' lines: everything after the "Data" block but the closing "end".
std::vector<std::string> FieldLines(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  std::size_t i = 0;
  while (i + 1 < lines.size() && lines[i].rfind("  object ", 0) != 0) ++i;
  // The last line is the root's "end", which is dropped.
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end() - 1);
}

std::string Hex(std::string_view bytes) {
  // Two uppercase hex digits per byte, as the component text writes binary values.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(DataSetStream, AnsweredTableExampleLineForLine) {
  TClientDataSet ds;
  Open(ds, HnVnColumns(), {{"000123", Raw<std::int32_t>(5)}, {"000456", Raw<std::int32_t>(7)}});
  ds.First();
  ds.Edit();
  // The edit is posted before writing, so the exported packet and the stream hold "000999".
  ds.FieldByName("hn").SetAsString("000999");  // edited with the log off: stands in the row
  ds.Post();
  const std::string text = WriteComponentText(ds);

  // The "Data" value is the packet length and the packet the store exports now.
  const Variant packet = ds.Data();
  const std::string bytes(packet.AsBytes().begin(), packet.AsBytes().end());
  // The "Data" value is the packet's u32 length followed by the packet, hex-encoded as the text
  // shows it.
  const std::string value = Hex(Raw(static_cast<std::uint32_t>(bytes.size())) + bytes);
  // Ensures at least one full 64-digit line, and the eight digits read below.
  ASSERT_GE(value.size(), 64u);
  std::vector<std::string> expected = {"object TClientDataSet", "  Active = True",
                                       "  Aggregates = <>", "  Params = <>", "  Data = {"};
  // Binary text runs 64 hex digits per line, indented four spaces, with "}" closing the last line.
  for (std::size_t at = 0; at < value.size(); at += 64) expected.push_back("    " + value.substr(at, 64));
  expected.back() += "}";
  // The field lines follow HnVnColumns: a text column "hn" of size 9 and a required integer column
  // "vn", each with an origin.
  for (const char* line : {"  object TStringField", "    FieldName = 'hn'", "    Origin = 'patient.hn'",
                           "    Size = 9", "  end", "  object TIntegerField", "    FieldName = 'vn'",
                           "    Origin = 'ovst.vn'", "    Required = True", "  end", "end"}) {
    expected.emplace_back(line);
  }
  EXPECT_EQ(Lines(text), expected);
  // Hex digits 8 to 15 are the first four packet bytes after the length, checked against a fixed
  // value.
  EXPECT_EQ(value.substr(8, 8), "9619E0BD");
  EXPECT_NE(bytes.find("000999"), std::string::npos);
  // The last line is terminated like the others.
  EXPECT_EQ(text.substr(text.size() - 5), "end\r\n");
}

TEST(DataSetStream, FieldClassesAndTheirLines) {
  using Lines = std::vector<std::string>;
  // Each case writes one column named "c" and expects that field object's lines. A Size, Precision
  // or ProviderFlags line appears only when it differs from what the class writes by default, e.g.
  // text width 20 writes no Size while 21 writes one.
  const std::uint32_t var1 = kTextType;
  const std::uint32_t wide = MakeTypeWord(kClassWideString, 2, kTypeVarying);
  const std::uint32_t blob = MakeTypeWord(kClassBytes, 4, kTypeVarying);
  const std::uint32_t varbytes = MakeTypeWord(kClassBytes, 2, kTypeVarying);
  const std::uint32_t bcd = MakeTypeWord(kClassBcd, 8);
  const std::uint32_t fmtbcd = MakeTypeWord(kClassFmtBcd, 8);
  // Builds the expected object: the class line, FieldName, the case's lines indented four spaces,
  // and "end".
  auto object = [](const char* cls, Lines body) {
    Lines out{std::string("  object ") + cls, "    FieldName = 'c'"};
    for (auto& l : body) out.push_back("    " + l);
    out.emplace_back("  end");
    return out;
  };
  const struct {
    const char* what;
    TestColumn column;
    Lines lines;
  } cases[] = {
      {"text width 20", C("c", var1, 0, "", std::nullopt, 20), object("TStringField", {})},
      {"text width 21", C("c", var1, 0, "", std::nullopt, 21), object("TStringField", {"Size = 21"})},
      {"fixed char", C("c", var1, 0, "", std::nullopt, 5, 0, "FixedChar"),
       object("TStringField", {"FixedChar = True", "Size = 5"})},
      {"guid", C("c", var1, 0, "", std::nullopt, 38, 0, "Guid"), object("TGuidField", {"Size = 38"})},
      {"wide 20", C("c", wide, 0, "", std::nullopt, 40), object("TWideStringField", {})},
      {"wide 21", C("c", wide, 0, "", std::nullopt, 42), object("TWideStringField", {"Size = 21"})},
      {"int16", C("c", MakeTypeWord(kClassInteger, 2)), object("TSmallintField", {})},
      {"int32", C("c", kInt32Type), object("TIntegerField", {})},
      {"autoinc", C("c", kInt32Type, 0, "", std::nullopt, 0, 0, "Autoinc"), object("TAutoIncField", {"ReadOnly = True"})},
      {"int64", C("c", MakeTypeWord(kClassInteger, 8)), object("TLargeintField", {})},
      {"uint64", C("c", MakeTypeWord(kClassUnsigned, 8)), object("TLargeintField", {})},
      {"uint16", C("c", MakeTypeWord(kClassUnsigned, 2)), object("TWordField", {})},
      {"uint32", C("c", MakeTypeWord(kClassUnsigned, 4)), object("TIntegerField", {})},
      {"bool", C("c", MakeTypeWord(kClassBoolean, 2)), object("TBooleanField", {})},
      {"float", C("c", MakeTypeWord(kClassFloat, 8)), object("TFloatField", {})},
      {"money", C("c", MakeTypeWord(kClassFloat, 8), 0, "", std::nullopt, 0, 0, "Money"),
       object("TCurrencyField", {})},
      {"bcd 10,2", C("c", bcd, 0, "", std::nullopt, 10, 2), object("TBCDField", {"Precision = 10", "Size = 2"})},
      {"bcd 10,4", C("c", bcd, 0, "", std::nullopt, 10, 4), object("TBCDField", {"Precision = 10"})},
      {"fmtbcd 20,8", C("c", fmtbcd, 0, "", std::nullopt, 20, 8), object("TFMTBCDField", {"Precision = 20"})},
      {"fmtbcd 20,2", C("c", fmtbcd, 0, "", std::nullopt, 20, 2),
       object("TFMTBCDField", {"Precision = 20", "Size = 2"})},
      {"date", C("c", MakeTypeWord(kClassDate, 4)), object("TDateField", {})},
      {"time", C("c", MakeTypeWord(kClassTime, 4)), object("TTimeField", {})},
      {"datetime", C("c", MakeTypeWord(kClassDateTime, 8)), object("TDateTimeField", {})},
      {"timestamp", C("c", MakeTypeWord(kClassSqlTimestamp, 16)), object("TSQLTimeStampField", {})},
      {"bytes 16", C("c", MakeTypeWord(kClassBytes, 16)), object("TBytesField", {})},
      {"bytes 8", C("c", MakeTypeWord(kClassBytes, 8)), object("TBytesField", {"Size = 8"})},
      {"varbytes", C("c", varbytes, 0, "", std::nullopt, 100), object("TVarBytesField", {"Size = 100"})},
      {"varbytes as text", C("c", varbytes, 0, "", std::nullopt, 0, 0, "Text"),
       object("TMemoField", {"BlobType = ftMemo"})},
      {"blob", C("c", blob), object("TBlobField", {})},
      {"blob binary", C("c", blob, 0, "", std::nullopt, 0, 0, "Binary"), object("TBlobField", {})},
      {"blob width", C("c", blob, 0, "", std::nullopt, 10), object("TBlobField", {"Size = 10"})},
      {"memo", C("c", blob, 0, "", std::nullopt, 0, 0, "Text"), object("TMemoField", {"BlobType = ftMemo"})},
      {"hmemo", C("c", blob, 0, "", std::nullopt, 0, 0, "HMemo"), object("TMemoField", {"BlobType = ftOraClob"})},
      {"formatted", C("c", blob, 0, "", std::nullopt, 0, 0, "Formatted"),
       object("TBlobField", {"BlobType = ftFmtMemo"})},
      {"graphic", C("c", blob, 0, "", std::nullopt, 0, 0, "Graphics"),
       object("TGraphicField", {"BlobType = ftGraphic"})},
      {"wide memo", C("c", blob, 0, "", std::nullopt, 0, 0, "WideText"),
       object("TWideMemoField", {"BlobType = ftWideMemo"})},
      {"provflags 3", C("c", kInt32Type, 0, "", 3), object("TIntegerField", {})},
      {"provflags 0", C("c", kInt32Type, 0, "", 0), object("TIntegerField", {"ProviderFlags = []"})},
      {"provflags 7", C("c", kInt32Type, 0, "", 7),
       object("TIntegerField", {"ProviderFlags = [pfInUpdate, pfInWhere, pfInKey]"})},
      {"all common lines in order",
       C("c", var1, kFieldReadOnly | kFieldRequired, "t.c", 8, 21),
       object("TStringField", {"Origin = 't.c'", "ProviderFlags = [pfHidden]", "ReadOnly = True",
                               "Required = True", "Size = 21"})},
      // Columns without a field: their values stay in the packet, no object is written.
      {"int8", C("c", MakeTypeWord(kClassInteger, 1)), {}},
      {"bool8", C("c", MakeTypeWord(kClassBoolean, 1)), {}},
      {"bool32", C("c", MakeTypeWord(kClassBoolean, 4)), {}},
      {"float80", C("c", MakeTypeWord(kClassFloat, 10)), {}},
      {"hidden", C("c", kInt32Type, kFieldHidden), {}},
      {"link", C("c", kInt32Type, kFieldLinkField), {}},
  };
  // SCOPED_TRACE names the failing case in the output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FieldLines(TextOf({c.column})), c.lines);
  }
}

// Apostrophes and control characters go out as #codes, and bytes above 127 as Unicode code points.
// Reading turns them back into the original 8-bit name.
TEST(DataSetStream, NamesAreQuotedByTheStringRule) {
  const struct {
    std::string name;
    std::string line;
  } cases[] = {
      {"a'b", "    FieldName = 'a'#39'b'"},
      {"x\ry\x1F", "    FieldName = 'x'#13'y'#31"},
      {"\xA1", "    FieldName = #3585"},              // Thai letter U+0E01
      {"hn\xA1\xB9", "    FieldName = 'hn'#3585#3609"},  // mixed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string text = TextOf({{c.name, kInt32Type, 0, "", std::nullopt, 0, 0, ""}});
    // Element 0 is the object line, so element 1 is the FieldName line.
    EXPECT_EQ(FieldLines(text).at(1), c.line);
    TClientDataSet back;
    ReadComponentText(text, back);
    ASSERT_EQ(back.FieldCount(), 1u);
    EXPECT_EQ(back.Fields(0).FieldName(), c.name);
  }
}

// Compares field classes and published properties, then every row's values in order.
void ExpectSameTable(TClientDataSet& a, TClientDataSet& b) {
  ASSERT_EQ(a.FieldCount(), b.FieldCount());
  for (std::size_t i = 0; i < a.FieldCount(); ++i) {
    EXPECT_EQ(a.Fields(i).ClassName(), b.Fields(i).ClassName());
    EXPECT_EQ(a.Fields(i).PublishedProperties(), b.Fields(i).PublishedProperties());
  }
  ASSERT_EQ(a.RecordCount(), b.RecordCount());
  // Both cursors advance together. The RecordCount check keeps b from running past its end before
  // a does.
  for (a.First(), b.First(); !a.Eof(); a.Next(), b.Next()) {
    for (std::size_t i = 0; i < a.FieldCount(); ++i) {
      EXPECT_EQ(a.Fields(i).AsVariant(), b.Fields(i).AsVariant()) << a.Fields(i).FieldName();
    }
  }
}

TEST(DataSetStream, ReadsBackWhatItWrites) {
  // An empty table, and rows with a null name, a negative number and an empty string.
  for (const std::vector<TestRow>& rows :
       {std::vector<TestRow>{}, std::vector<TestRow>{{"000123", Raw<std::int32_t>(5)},
                                                     {std::nullopt, Raw<std::int32_t>(-1)},
                                                     {"", Raw<std::int32_t>(0)}}}) {
    SCOPED_TRACE(rows.size());
    TClientDataSet ds;
    Open(ds, HnVnColumns(), rows);
    const std::string text = WriteComponentText(ds);
    TClientDataSet back;
    ReadComponentText(text, back);
    EXPECT_TRUE(back.Active());
    ExpectSameTable(ds, back);
    // Writing the read-back dataset must reproduce the text exactly.
    EXPECT_EQ(WriteComponentText(back), text);
  }
}

// The dataset handed over is gone before its packet joins the stream; the stream is the same
// as the one written from a dataset that stays, also with an edit still to post and with a
// stream head already in `out`.
TEST(DataSetStream, ADataSetHandedOverWritesTheSameStream) {
  const std::vector<TestRow> rows = {{"000123", Raw<std::int32_t>(5)},
                                     {std::nullopt, Raw<std::int32_t>(-1)}};
  struct Case {
    const char* name;
    std::function<void(TClientDataSet&)> make;
  };
  // Covers a closed dataset, an open one without rows, one with rows, and one with an unposted
  // edit, which WriteComponent posts before exporting.
  const Case cases[] = {
      {"closed", [](TClientDataSet&) {}},
      {"no rows", [](TClientDataSet& ds) { Open(ds, HnVnColumns()); }},
      {"rows", [&](TClientDataSet& ds) { Open(ds, HnVnColumns(), rows); }},
      {"pending edit",
       [&](TClientDataSet& ds) {
         Open(ds, HnVnColumns(), rows);
         ds.First();
         ds.Edit();
         ds.FieldByName("hn").SetAsString("999");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TClientDataSet kept;
    c.make(kept);
    // The "head" prefix checks that WriteComponent appends to out rather than replacing it.
    std::string expected = "head";
    WriteComponent(kept, expected);
    auto given = std::make_unique<TClientDataSet>();
    c.make(*given);
    std::string out = "head";
    // The moved-in dataset is released inside the call. Only the bytes it leaves in out can be
    // compared.
    WriteComponent(std::move(given), out);
    EXPECT_EQ(out, expected);
  }
}

TEST(DataSetStream, InactiveDataSetWritesNoData) {
  TClientDataSet ds;
  // A closed dataset writes no Active, no Data and no field objects.
  EXPECT_EQ(WriteComponentText(ds),
            "object TClientDataSet\r\n  Aggregates = <>\r\n  Params = <>\r\nend\r\n");
  // Active = False keeps the packet unopened.
  TClientDataSet back;
  std::string text = TextOf(HnVnColumns());
  // 13 is the length of "Active = True".
  text.replace(text.find("Active = True"), 13, "Active = False");
  ReadComponentText(text, back);
  EXPECT_FALSE(back.Active());
  // The packet is kept as the saved packet without being opened.
  EXPECT_TRUE(back.HasSavedPacket());
  // A "Data" length of 0 brings no packet: Active = True then has nothing to open.
  TClientDataSet empty;
  ReadComponentText("object TClientDataSet\r\n  Active = True\r\n  Data = {00000000}\r\n"
                    "  object TIntegerField\r\n    FieldName = 'vn'\r\n  end\r\nend\r\n",
                    empty);
  EXPECT_FALSE(empty.Active());
  EXPECT_FALSE(empty.HasSavedPacket());
  // The field object is still added even though nothing opens.
  EXPECT_EQ(empty.FieldCount(), 1u);
}

TEST(DataSetStream, RefusedStreams) {
  const std::string good = TextOf(HnVnColumns(), {{"000123", Raw<std::int32_t>(5)}});
  // Replaces the first occurrence of from. A missing anchor is reported instead of editing
  // nothing.
  auto edit = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // The "Data" line with a length field that promises one byte more than follows.
  const std::string long_data = [&] {
    std::string text = good;
    const std::size_t at = text.find("Data = {") + 8;
    // The hex digits may start on the line after "Data = {", so blanks and CR LF are skipped.
    const std::size_t digits = text.find_first_not_of(" \r\n", at);
    // Adds one to the first byte of the length. & 0xFF keeps the result to two hex digits.
    unsigned n = std::stoul(text.substr(digits, 2), nullptr, 16) + 1;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", n & 0xFF);
    return text.replace(digits, 2, hex);
  }();
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {edit("object TStringField", "object TFooField"), "Class TFooField not found"},
      {edit("object TClientDataSet", "object TTable"), "Class TTable not found"},
      {edit("object TClientDataSet", "object TStringField"),
       "TStringField cannot be read as a TClientDataSet"},
      {edit("object TStringField", "object TADTField"),
       "Class TADTField cannot be a field of a client dataset"},
      {edit("Params = <>", "Params = <>\r\n  Data = 'abc'"), "Invalid property value"},
      {edit("Params = <>", "Params = <>\r\n  Data = {0100}"), "Stream read error"},
      {long_data, "Stream read error"},
      {edit("Params = <>", "Fliter = 'x'"), "Property Fliter does not exist"},
      {edit("Params = <>", "Filter = 5"), "Invalid property value"},
      {edit("Params = <>", "FieldDefs = 'x'"), "Invalid property value"},
      {edit("Params = <>", "MasterSource = 5"), "Invalid property value"},
      {edit("Size = 9", "Size = 9\r\n    DisplayValues = 'Y;N'"),
       "Property DisplayValues does not exist"},  // only TBooleanField publishes it
      {edit("Size = 9", "Size = 9\r\n    DisplayWidth = 'x'"), "Invalid property value"},
      {edit("Size = 9", "Size = 9\r\n    DisplayWidth = 4294967296"), "Invalid property value"},
      {edit("Size = 9", "Size = 9\r\n    Alignment = taMiddle"), "Invalid property value"},
      {edit("Required = True", "MinValue = 1.5"), "Invalid property value"},  // an integer's
      {edit("Size = 9", "Size = 'x'"), "Invalid property value"},
      {edit("Size = 9", "Size = 9.5"), "Invalid property value"},
      {edit("Size = 9", "Tag = 9.5"), "Property Tag does not exist"},
      {edit("Active = True", "Active = 1"), "Invalid property value"},
      {edit("    Size = 9\r\n  end", "    Size = 9\r\n    object TIntegerField\r\n    end\r\n  end"),
       "Invalid property value"},
  };
  // Each case starts from a new dataset, so the checks below see only what the refused read did.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TClientDataSet ds;
    try {
      ReadComponentText(c.text, ds);
      ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Refused before the end: the dataset is untouched.
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.FieldCount(), 0u);
    EXPECT_FALSE(ds.HasSavedPacket());
  }
}

TEST(DataSetStream, PeersMayAddCollectionsAndPositions) {
  std::string text = TextOf(HnVnColumns(), {{"000123", Raw<std::int32_t>(5)}});
  // Collections with items and nested values, plus Left and Top, are checked for their kind and
  // skipped. The dataset still opens with its one row.
  text.replace(text.find("Params = <>"), 11,
               "Constraints = <\r\n    item\r\n      CustomConstraint = 'x > 0'\r\n    end>\r\n"
               "  Params = <\r\n    item\r\n      DataType = ftInteger\r\n      Name = 'p'\r\n"
               "      Value = (\r\n        1\r\n        2.5)\r\n    end>\r\n  Left = 8\r\n  Top = 16");
  TClientDataSet ds;
  ReadComponentText(text, ds);
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(ds.RecordCount(), 1);
}

// Every sized class (text, decimals, bytes) must agree with its column in size as well as in
// class; a field that agrees in both opens.
// Other producers' text may carry every property the field classes publish and the
// dataset's own: they read, the display properties stay with their fields (in each class's
// kind: an integer MinValue of a float field becomes extended) and write back in the order
// the classes publish them.
TEST(DataSetStream, PeersMayAddPublishedProperties) {
  const std::uint32_t bcd = MakeTypeWord(kClassBcd, 8);
  std::string text = TextOf({C("hn", kTextType, 0, "", std::nullopt, 9), C("vn", kInt32Type),
                             C("price", MakeTypeWord(kClassFloat, 8)),
                             C("fee", bcd, 0, "", std::nullopt, 10, 2),
                             C("ok", MakeTypeWord(kClassBoolean, 2))});
  auto add_after = [&](std::string_view line, std::string_view more) {
    const std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    text.insert(at + line.size(), more);
  };
  // FileName is only checked for its kind and skipped, never opened. The identifier value of
  // RemoteServer is accepted as a reference.
  add_after("  Params = <>\r\n",
            "  Filtered = True\r\n  Filter = 'vn > 1'\r\n  FileName = '/etc/passwd'\r\n"
            "  FilterOptions = [foCaseInsensitive]\r\n  IndexDefs = <\r\n    item\r\n"
            "      Name = 'ix'\r\n    end>\r\n  PacketRecords = -1\r\n  MasterSource = nil\r\n"
            "  RemoteServer = DCOMConnection1\r\n  ReadOnly = True\r\n");
  add_after("FieldName = 'hn'\r\n",
            "    Visible = False\r\n    EditMask = '000;1;_'\r\n    DisplayLabel = 'HN'\r\n"
            "    DisplayWidth = 12\r\n    Alignment = taCenter\r\n");
  add_after("FieldName = 'vn'\r\n",
            "    MinValue = -5\r\n    MaxValue = 100\r\n    DisplayFormat = '#,##0'\r\n"
            "    Alignment = taRightJustify\r\n");
  add_after("FieldName = 'price'\r\n",
            "    MinValue = 2\r\n    MaxValue = 1.5\r\n    currency = True\r\n"
            "    EditFormat = '0.00'\r\n");
  // The integer MinValue 1 of the BCD field is kept as a currency value and written back as
  // "10000c".
  add_after("FieldName = 'fee'\r\n", "    MaxValue = 123450000c\r\n    MinValue = 1\r\n");
  add_after("FieldName = 'ok'\r\n", "    DisplayValues = 'Y;N'\r\n");
  TClientDataSet ds;
  ReadComponentText(text, ds);
  ASSERT_TRUE(ds.Active());
  EXPECT_EQ(FieldLines(WriteComponentText(ds)),
            (std::vector<std::string>{
                "  object TStringField", "    Alignment = taCenter", "    DisplayLabel = 'HN'",
                "    DisplayWidth = 12", "    FieldName = 'hn'", "    Visible = False",
                "    EditMask = '000;1;_'", "    Size = 9", "  end",
                // taRightJustify is a number field's default: not written again.
                "  object TIntegerField", "    FieldName = 'vn'", "    DisplayFormat = '#,##0'",
                "    MaxValue = 100", "    MinValue = -5", "  end",
                "  object TFloatField", "    FieldName = 'price'", "    currency = True",
                "    EditFormat = '0.00'", "    MaxValue = 1.500000000000000000",
                "    MinValue = 2.000000000000000000", "  end",
                "  object TBCDField", "    FieldName = 'fee'", "    MaxValue = 123450000c",
                "    MinValue = 10000c", "    Precision = 10", "    Size = 2", "  end",
                "  object TBooleanField", "    FieldName = 'ok'", "    DisplayValues = 'Y;N'",
                "  end"}));
}

// In the messages, "expecting" is the size or class the field object gives and "actual" is the
// packet column's. A precision alone may differ and still open.
TEST(DataSetStream, FieldThatDoesNotMatchItsColumnIsRefusedOnOpen) {
  const std::uint32_t bcd = MakeTypeWord(kClassBcd, 8);
  const std::uint32_t fmtbcd = MakeTypeWord(kClassFmtBcd, 8);
  const std::uint32_t bytes = MakeTypeWord(kClassBytes, 8);
  const std::uint32_t varbytes = MakeTypeWord(kClassBytes, 1, kTypeVarying);
  const struct {
    const char* what;
    TestColumn column;
    std::string from, to;
    std::string error;  // empty: opens
  } cases[] = {
      {"text", C("c", kTextType, 0, "", std::nullopt, 9), "Size = 9", "Size = 10",
       "Size mismatch for field 'c', expecting: 10 actual: 9"},
      {"bcd scale", C("c", bcd, 0, "", std::nullopt, 10, 2), "Size = 2", "Size = 3",
       "Size mismatch for field 'c', expecting: 3 actual: 2"},
      {"fmtbcd scale", C("c", fmtbcd, 0, "", std::nullopt, 10, 2), "Size = 2", "Size = 4",
       "Size mismatch for field 'c', expecting: 4 actual: 2"},
      {"bytes", C("c", bytes), "Size = 8", "Size = 9",
       "Size mismatch for field 'c', expecting: 9 actual: 8"},
      {"varbytes", C("c", varbytes, 0, "", std::nullopt, 100), "Size = 100", "Size = 99",
       "Size mismatch for field 'c', expecting: 99 actual: 100"},
      {"class", C("c", kInt32Type), "TIntegerField", "TSmallintField",
       "Type mismatch for field 'c', expecting: TSmallintField actual: TIntegerField"},
      {"bcd precision only", C("c", bcd, 0, "", std::nullopt, 10, 2), "Precision = 10",
       "Precision = 12", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = TextOf({c.column});
    ASSERT_NE(text.find(c.from), std::string::npos);
    text.replace(text.find(c.from), c.from.size(), c.to);
    TClientDataSet ds;
    try {
      ReadComponentText(text, ds);
      // Reaching here means the read did not throw, so the case must expect success.
      EXPECT_EQ(c.error, "");
      EXPECT_TRUE(ds.Active());
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.what(), c.error);
      // A failed open leaves the dataset closed.
      EXPECT_FALSE(ds.Active());
    }
  }
}

TEST(DataSetStream, RegistryHoldsItsClassesInOrder) {
  const auto names = RegisteredClassNames();
  EXPECT_EQ(names.front(), "TClientDataSet");
  EXPECT_EQ(names[12], "TStringField");
  EXPECT_EQ(names[31], "TMemoField");
  EXPECT_TRUE(IsRegisteredClass("TDataSetField"));
  EXPECT_TRUE(IsRegisteredClass("TWideMemoField"));
  // Lookup is exact and case-sensitive.
  EXPECT_FALSE(IsRegisteredClass("tstringfield"));
}

// The writer names a wide-memo column's field TWideMemoField; what it writes reads back.
TEST(DataSetStream, WideMemoColumnReadsBack) {
  const std::uint32_t blob = MakeTypeWord(kClassBytes, 4, kTypeVarying);
  // The memo value holds NUL bytes and must come back byte for byte through the Data packet.
  const std::string text = TextOf({C("m", blob, 0, "", std::nullopt, 0, 0, "WideText")},
                                  {{std::string("a\0b\0", 4)}});
  ASSERT_NE(text.find("object TWideMemoField"), std::string::npos);
  TClientDataSet ds;
  ReadComponentText(text, ds);
  ASSERT_EQ(ds.FieldCount(), 1u);
  EXPECT_EQ(ds.Fields(0).ClassName(), "TWideMemoField");
  // std::string with an explicit length keeps the embedded NULs in the comparison.
  EXPECT_EQ(ds.Fields(0).AsString(), std::string("a\0b\0", 4));
}

}  // namespace
}  // namespace tolva
