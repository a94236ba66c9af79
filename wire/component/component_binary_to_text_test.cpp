/*
 * Each test builds a binary component stream with ComponentStreamWriter and compares the text
 * ComponentBinaryToText writes against an expected string. Most streams come from
 * OnePropertyStream, which wraps one property value in a root object, and OnePropertyText, which
 * wraps the expected value text the same way. Error messages show that such a stream reports its
 * object as "T" and its property as "P". Table-driven tests tag each failing case with its name.
 * Malformed input is checked by catching EReadError and matching its message.
 */
#include "wire/component/component_binary_to_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "wire/component/component_stream_writer.h"
#include "wire/component/component_test_support.h"

namespace tolva {
namespace {

using W = ComponentStreamWriter;

using test_support::OnePropertyStream;
using test_support::OnePropertyText;

// Concatenates `piece` n times; n of zero or less gives an empty string. Repeat("AB", 32) gives
// the 64 hex digits of one full 32-byte line.
std::string Repeat(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// One row per value kind. The hex rows pin the line rule: 31 bytes stay inline after "{", while 32
// bytes already move the block onto its own indented line.
TEST(ComponentBinaryToText, WritesEachValueKind) {
  // One full hex line, reused by the 32- and 33-byte rows so that the 33rd byte visibly starts a
  // second line.
  const std::string hex32 = Repeat("AB", 32);
  const struct {
    const char* name;
    std::function<void(W&)> write;
    std::string text;
  } cases[] = {
      {"null", [](W& w) { w.WriteNull(); }, "Null"},
      {"nil", [](W& w) { w.WriteNil(); }, "nil"},
      {"true", [](W& w) { w.WriteBoolean(true); }, "True"},
      {"false", [](W& w) { w.WriteBoolean(false); }, "False"},
      {"ident", [](W& w) { w.WriteIdent("alClient"); }, "alClient"},
      {"int8", [](W& w) { w.WriteInteger(-128); }, "-128"},
      {"int32", [](W& w) { w.WriteInteger(-70000); }, "-70000"},
      {"int64", [](W& w) { w.WriteInteger(1099511627776); }, "1099511627776"},
      {"extended", [](W& w) { w.WriteExtended(1.5); }, "1.500000000000000000"},
      {"double", [](W& w) { w.WriteDouble(-0.25); }, "-0.250000000000000000"},
      {"single", [](W& w) { w.WriteSingle(1.5f); }, "1.5s"},
      {"currency", [](W& w) { w.WriteCurrency(12345000); }, "12345000c"},
      {"date", [](W& w) { w.WriteDate(2.5); }, "2.5d"},
      {"empty string", [](W& w) { w.WriteString(""); }, "''"},
      {"quote", [](W& w) { w.WriteString("a'b"); }, "'a'#39'b'"},
      {"line break", [](W& w) { w.WriteString("ab\r\ncd"); }, "'ab'#13#10'cd'"},
      {"leading escape", [](W& w) { w.WriteString("\tx"); }, "#9'x'"},
      {"thai bytes", [](W& w) { w.WriteString("\xA1\xA2z"); }, "'\xA1\xA2z'"},
      {"ascii wide", [](W& w) { w.WriteWideString(u"ab"); }, "'ab'"},
      {"thai wide", [](W& w) { w.WriteWideString(u"\u0E01a"); }, "#3585'a'"},
      {"thai utf8", [](W& w) { w.WriteUtf8String("x\xE0\xB8\x81"); }, "'x'#3585"},
      {"empty wide", [](W& w) { w.WriteWideString(u""); }, "''"},
      {"hex", [](W& w) { w.WriteBinary("\x0A\x1B"); }, "{0A1B}"},
      {"empty hex", [](W& w) { w.WriteBinary(""); }, "{}"},
      {"hex 31", [](W& w) { w.WriteBinary(std::string(31, '\xAB')); },
       "{" + Repeat("AB", 31) + "}"},
      {"hex 32", [](W& w) { w.WriteBinary(std::string(32, '\xAB')); }, "{\r\n    " + hex32 + "}"},
      {"hex 33", [](W& w) { w.WriteBinary(std::string(33, '\xAB')); },
       "{\r\n    " + hex32 + "\r\n    AB}"},
      {"empty set",
       [](W& w) {
         w.BeginSet();
         w.EndSet();
       },
       "[]"},
      {"set",
       [](W& w) {
         w.BeginSet();
         w.WriteSetElement("pfInUpdate");
         w.WriteSetElement("pfInKey");
         w.EndSet();
       },
       "[pfInUpdate, pfInKey]"},
      {"empty list",
       [](W& w) {
         w.BeginList();
         w.EndList();
       },
       "()"},
      {"list",
       [](W& w) {
         w.BeginList();
         w.WriteInteger(1);
         w.WriteString("x");
         w.EndList();
       },
       "(\r\n    1\r\n    'x')"},
      {"empty collection",
       [](W& w) {
         w.BeginCollection();
         w.EndCollection();
       },
       "<>"},
      {"collection",
       [](W& w) {
         w.BeginCollection();
         w.BeginCollectionItem();
         w.WritePropertyName("Name");
         w.WriteString("a");
         w.EndCollectionItem();
         // The index passed here is written after "item" as " [2]"; the item before it, written
         // without one, gets a bare "item".
         w.BeginCollectionItem(2);
         w.EndCollectionItem();
         w.EndCollection();
       },
       "<\r\n    item\r\n      Name = 'a'\r\n    end\r\n    item [2]\r\n    end>"},
  };
  // Both sides go through the same one-property wrapper, so only the value text differs between
  // cases.
  for (const auto& c : cases) {
    EXPECT_EQ(ComponentBinaryToText(OnePropertyStream(c.write)), OnePropertyText(c.text)) << c.name;
  }
}

// Positions are counted over the unquoted content, so quotes and the " +" joiner never push a
// piece past 64. For 300 characters that gives 4 × 64 + 44. An escape such as #3585 counts as one
// position, so 65 wide characters split 64 + 1.
TEST(ComponentBinaryToText, SplitsLongStringsAtSixtyFourPositions) {
  const std::string a64(64, 'a');
  const struct {
    const char* name;
    std::function<void(W&)> write;
    std::string text;
  } cases[] = {
      {"64 stays", [&](W& w) { w.WriteString(a64); }, "'" + a64 + "'"},
      {"65 moves and splits", [&](W& w) { w.WriteString(a64 + "b"); },
       "\r\n    '" + a64 + "' +\r\n    'b'"},
      // Escapes count one position each, quotes none.
      {"escapes count", [&](W& w) { w.WriteString(std::string(63, 'a') + "\r\n"); },
       "\r\n    '" + std::string(63, 'a') + "'#13 +\r\n    #10"},
      {"long string kind", [&](W& w) { w.WriteString(std::string(300, 'z')); },
       "\r\n    '" + std::string(64, 'z') + "' +\r\n    '" + std::string(64, 'z') + "' +\r\n    '" +
           std::string(64, 'z') + "' +\r\n    '" + std::string(64, 'z') + "' +\r\n    '" +
           std::string(44, 'z') + "'"},
      {"wide escapes", [&](W& w) { w.WriteWideString(std::u16string(65, u'\u0E01')); },
       "\r\n    " + Repeat("#3585", 64) + " +\r\n    #3585"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComponentBinaryToText(OnePropertyStream(c.write)), OnePropertyText(c.text)) << c.name;
  }
}

// The flags and position 2 give "inherited ... [2]", and kObjectInline gives "inline". An empty
// property list and an empty child list each need one end marker. That makes F, OK and Form1
// consume five of the six markers written after F's header, and the last one follows the root and
// is ignored.
TEST(ComponentBinaryToText, ObjectHeaders) {
  std::string s;
  W w(s);
  w.WriteSignature();
  w.WriteObjectHeader("TForm1", "Form1");
  w.WriteEndMarker();
  w.WriteObjectHeader("TButton", "OK", kObjectInherited | kObjectChildPosition, 2);
  w.WriteEndMarker();
  w.WriteObjectHeader("TFrame", "F", kObjectInline);
  w.WriteEndMarker();
  w.WriteEndMarker();
  w.WriteEndMarker();
  w.WriteEndMarker();
  w.WriteEndMarker();
  EXPECT_EQ(ComponentBinaryToText(s),
            "object Form1: TForm1\r\n"
            "  inherited OK: TButton [2]\r\n"
            "    inline F: TFrame\r\n"
            "    end\r\n"
            "  end\r\n"
            "end\r\n");
}

// The answered-table shape: a dataset with its Data block and one object per field.
TEST(ComponentBinaryToText, ClientDataSetText) {
  // Four head bytes plus 36 bytes make 40, which is 0x28, the little-endian length that precedes
  // the packet. The 44 bytes of `data` therefore fill one 32-byte hex line and leave 12 for the
  // second.
  std::string packet = "\x96\x19\xE0\xBD" + std::string(36, '\x01');
  std::string data = std::string("\x28\x00\x00\x00", 4) + packet;  // u32 length, packet
  std::string s;
  W w(s);
  test_support::WriteClientDataSetStart(w, data);
  // An empty object name drops the "Name:" part, so the header reads "object TStringField".
  w.WriteObjectHeader("TStringField", "");
  w.WritePropertyName("FieldName");
  w.WriteString("hn");
  w.WritePropertyName("Origin");
  w.WriteString("patient.hn");
  w.WritePropertyName("Size");
  w.WriteInteger(9);
  w.WriteEndMarker();
  w.WriteEndMarker();
  w.WriteObjectHeader("TIntegerField", "");
  w.WritePropertyName("FieldName");
  // A wide string made only of ASCII code units is written as a plain quoted string, the same as
  // the 8-bit "hn" above.
  w.WriteWideString(u"vn");
  w.WritePropertyName("Origin");
  w.WriteString("ovst.vn");
  w.WritePropertyName("Required");
  w.WriteBoolean(true);
  w.WriteEndMarker();
  w.WriteEndMarker();
  // Closes the child list of the root dataset; the two markers before it close TIntegerField's
  // properties and children.
  w.WriteEndMarker();

  std::vector<std::string> lines;
  std::string text = ComponentBinaryToText(s);
  // Guarantees the last find below succeeds. If it did not, npos + 2 would wrap to 1 and the loop
  // would never end.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  const std::vector<std::string> expected = {
      "object TClientDataSet",
      "  Active = True",
      "  Aggregates = <>",
      "  Params = <>",
      "  Data = {",
      "    280000009619E0BD" + Repeat("01", 24),
      "    " + Repeat("01", 12) + "}",
      "  object TStringField",
      "    FieldName = 'hn'",
      "    Origin = 'patient.hn'",
      "    Size = 9",
      "  end",
      "  object TIntegerField",
      "    FieldName = 'vn'",
      "    Origin = 'ovst.vn'",
      "    Required = True",
      "  end",
      "end",
  };
  EXPECT_EQ(lines, expected);
}

TEST(ComponentBinaryToText, RefusesMalformedStreams) {
  std::string deep_lists = OnePropertyStream([](W& w) {
    for (int i = 0; i < kMaxComponentNesting + 1; ++i) w.BeginList();
    for (int i = 0; i < kMaxComponentNesting + 1; ++i) w.EndList();
  });
  // Here the object name is not empty, so the message uses "Form1" where the one-property streams
  // fall back to the class name "T".
  std::string named =
      "TPF0\x01T\x05"
      "Form1\x01P\x16";
  const struct {
    std::string stream;
    const char* message;
  } cases[] = {
      {"TPF1\x01T\x00\x00\x00", "Invalid stream format"},
      {"", "Stream read error"},
      {OnePropertyStream([](W& w) { w.WriteValueKind(static_cast<ValueKind>(22)); }),
       "Error reading T.P: 22"},
      {named, "Error reading Form1.P: 22"},
      {OnePropertyStream([](W& w) { w.WriteValueKind(static_cast<ValueKind>(0xFF)); }),
       "Error reading T.P: 127"},
      // A set high bit is only tolerated on kinds that carry no data.
      {OnePropertyStream([](W& w) { w.WriteRaw("\x86\x01x"); }), "Invalid property value"},
      {OnePropertyStream([](W& w) {
         w.BeginCollection();
         w.WriteString("x");
       }),
       "Invalid property value"},
      {OnePropertyStream([](W& w) { w.WriteRaw(std::string("\x0A\xFF\xFF\xFF\xFF", 5)); }),
       "Stream read error"},
      {OnePropertyStream([](W& w) { w.WriteRaw(std::string("\x12\x02\x00\x00\x00\x41\x00", 7)); }),
       "Stream read error"},
      {OnePropertyStream([](W& w) { w.WriteString("abc"); }).substr(0, 14), "Stream read error"},
      {deep_lists, "Nesting too deep"},
  };
  for (const auto& c : cases) {
    std::string text;
    try {
      // Uses the appending form, which raises the same messages as the returning one.
      ComponentBinaryToText(c.stream, text);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const EReadError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // 0x89 is the True kind with its high bit set; it carries no data, so it is accepted, unlike the
  // 0x86 row above.
  EXPECT_EQ(ComponentBinaryToText(OnePropertyStream([](W& w) { w.WriteRaw("\x89"); })),
            OnePropertyText("True"));
}

// Blocks of megabytes are written a slice of 16,384 lines at a time, and the releasing form
// gives each slice's input back once it is written: around the slices' edges both forms
// write every line whole, and the same text.
TEST(ComponentBinaryToText, LongHexBlocksGoSliceBySlice) {
  // 32 bytes per line times 16,384 lines per slice. The sizes land one byte short of a slice edge,
  // on it, just past it, a line and a byte past two slices, and one line short of three.
  constexpr std::size_t kSlice = 32 * 16384;
  for (const std::size_t n : {kSlice - 1, kSlice, kSlice + 1, 2 * kSlice + 33, 3 * kSlice - 32}) {
    std::string bytes(n, '\0');
    // Bytes that change along the block, so a slice written twice or out of order would change the
    // text.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 131 >> 5);
    std::string expected = "{";
    for (std::size_t at = 0; at < n; at += 32) {
      const std::string_view line = std::string_view(bytes).substr(at, 32);
      std::string hex(2 * line.size(), ' ');
      BytesToHex(line, hex.data());
      expected += "\r\n    " + hex;
    }
    expected += "}";
    const std::string stream = OnePropertyStream([&](W& w) { w.WriteBinary(bytes); });
    EXPECT_EQ(ComponentBinaryToText(stream), OnePropertyText(expected)) << n;
    // A non-empty start checks that the releasing form appends rather than replaces.
    std::string text = "head";
    ComponentBinaryToTextReleasing(stream, text);
    EXPECT_EQ(text, "head" + OnePropertyText(expected)) << n;
  }
}

TEST(ComponentBinaryToText, KeepsTheTextWrittenBeforeAFailure) {
  std::string text;
  // Ten bytes end right after the value kind, so the header line and "P = " are already written
  // when the read of the value fails. They stay in `text`.
  EXPECT_THROW(ComponentBinaryToText(std::string_view("TPF0\x01T\x00\x01P\x02", 10), text),
               EReadError);
  EXPECT_EQ(text, "object T\r\n  P = ");
  text.clear();
  // The signature check fails before anything is written, so `text` stays empty.
  EXPECT_THROW(ComponentBinaryToText("XPF0\x01T", text), EReadError);
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace tolva
