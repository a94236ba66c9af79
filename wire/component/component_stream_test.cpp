/*
 * Checks the writer's exact bytes for each value kind and for object headers. It also round-trips
 * one object through the reader, and feeds the reader cut-off or mistyped input, expecting a set
 * EReadError message for each. Bytes builds strings from int literals so that bytes above 0x7F and
 * embedded zeros can be written. Written runs a lambda on a fresh writer and returns what it
 * appended.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "wire/component/component_stream_reader.h"
#include "wire/component/component_stream_writer.h"

namespace tolva {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  // Values above 127 become negative chars here, but the stored byte pattern is unchanged.
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

std::string Written(const std::function<void(ComponentStreamWriter&)>& write) {
  std::string out;
  ComponentStreamWriter w(out);
  write(w);
  return out;
}

// The expected bytes follow from the writer's little-endian rules. For example, 300 is 0x012C and
// is written as 0x2C, 0x01. -32769 is 0xFFFF7FFF and is written as FF 7F FF FF. 12345000 is
// 0xBC5EA8 and is written as A8 5E BC. A 256-byte string does not fit a short string, so it gets a
// u32 count of 0, 1, 0, 0.
TEST(ComponentStreamWriter, EncodesEachValueKind) {
  using W = ComponentStreamWriter;
  const struct {
    const char* name;
    std::function<void(W&)> write;
    std::string bytes;
  } cases[] = {
      {"null", [](W& w) { w.WriteNull(); }, Bytes({0})},
      {"int8", [](W& w) { w.WriteInteger(-128); }, Bytes({2, 0x80})},
      {"int16", [](W& w) { w.WriteInteger(300); }, Bytes({3, 0x2C, 0x01})},
      {"int32", [](W& w) { w.WriteInteger(-32769); }, Bytes({4, 0xFF, 0x7F, 0xFF, 0xFF})},
      {"int64", [](W& w) { w.WriteInteger(0x100000000); }, Bytes({19, 0, 0, 0, 0, 1, 0, 0, 0})},
      {"extended", [](W& w) { w.WriteExtended(1.5); },
       Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F})},
      {"string", [](W& w) { w.WriteString("ab"); }, Bytes({6, 2, 'a', 'b'})},
      {"ident", [](W& w) { w.WriteIdent("alTop"); }, Bytes({7, 5, 'a', 'l', 'T', 'o', 'p'})},
      {"false", [](W& w) { w.WriteBoolean(false); }, Bytes({8})},
      {"true", [](W& w) { w.WriteBoolean(true); }, Bytes({9})},
      {"binary", [](W& w) { w.WriteBinary("\x0A\x1B"); }, Bytes({10, 2, 0, 0, 0, 0x0A, 0x1B})},
      {"set",
       [](W& w) {
         w.BeginSet();
         w.WriteSetElement("a");
         w.EndSet();
       },
       Bytes({11, 1, 'a', 0})},
      {"long string", [](W& w) { w.WriteString(std::string(256, 'x')); },
       Bytes({12, 0, 1, 0, 0}) + std::string(256, 'x')},
      {"nil", [](W& w) { w.WriteNil(); }, Bytes({13})},
      {"collection",
       [](W& w) {
         // The first item's index of 3 is an Int8 integer placed before the item's list kind. The
         // second item has no index. Each item ends with 0, and a last 0 closes the collection.
         w.BeginCollection();
         w.BeginCollectionItem(3);
         w.EndCollectionItem();
         w.BeginCollectionItem();
         w.EndCollectionItem();
         w.EndCollection();
       },
       Bytes({14, 2, 3, 1, 0, 1, 0, 0})},
      {"single", [](W& w) { w.WriteSingle(1.5f); }, Bytes({15, 0, 0, 0xC0, 0x3F})},
      {"currency", [](W& w) { w.WriteCurrency(12345000); },
       Bytes({16, 0xA8, 0x5E, 0xBC, 0, 0, 0, 0, 0})},
      {"date", [](W& w) { w.WriteDate(2.0); }, Bytes({17, 0, 0, 0, 0, 0, 0, 0, 0x40})},
      {"wide", [](W& w) { w.WriteWideString(u"\u0E01a"); }, Bytes({18, 2, 0, 0, 0, 1, 14, 'a', 0})},
      {"utf8", [](W& w) { w.WriteUtf8String("\xE0\xB8\x81"); },
       Bytes({20, 3, 0, 0, 0, 0xE0, 0xB8, 0x81})},
      {"double", [](W& w) { w.WriteDouble(-2.0); }, Bytes({21, 0, 0, 0, 0, 0, 0, 0, 0xC0})},
      {"list",
       [](W& w) {
         w.BeginList();
         w.WriteInteger(1);
         w.EndList();
       },
       Bytes({1, 2, 1, 0})},
  };
  for (const auto& c : cases) EXPECT_EQ(Written(c.write), c.bytes) << c.name;
}

TEST(ComponentStreamWriter, ObjectHeaderPrefixAndLongNames) {
  // With no flags there is no prefix, so the output is the class name length 2 followed by an
  // object name of length 0.
  EXPECT_EQ(Written([](auto& w) { w.WriteObjectHeader("TA", ""); }), Bytes({2, 'T', 'A', 0}));
  // The prefix byte is 0xF0 combined with the flags, and the position 5 follows as an Int8
  // integer.
  EXPECT_EQ(Written([](auto& w) {
              w.WriteObjectHeader("T", "n", kObjectInherited | kObjectChildPosition, 5);
            }),
            Bytes({0xF3, 2, 5, 1, 'T', 1, 'n'}));
  // A 300-byte name is cut to 255 with no error, so the length byte is 255.
  std::string cut = Written([](auto& w) { w.WritePropertyName(std::string(300, 'p')); });
  EXPECT_EQ(cut, Bytes({255}) + std::string(255, 'p'));
}

// One object with every kind the typed reads understand, read back through the reader.
TEST(ComponentStreamReader, ReadsBackWhatTheWriterWrote) {
  std::string s;
  ComponentStreamWriter w(s);
  w.WriteSignature();
  // -3 fits an Int8, so this covers a negative child position sign-extended on read.
  w.WriteObjectHeader("TClientDataSet", "", kObjectInline | kObjectChildPosition, -3);
  w.WritePropertyName("Active");
  w.WriteBoolean(true);
  w.WritePropertyName("Data");
  w.WriteBinary(std::string("\x01\x00\x02", 3));
  w.WritePropertyName("Name");
  w.WriteWideString(u"\u0E01");
  w.WritePropertyName("Size");
  // -70000 needs Int32, which tests sign extension from four bytes.
  w.WriteInteger(-70000);
  w.WritePropertyName("F");
  w.WriteExtended(0.25);
  w.WritePropertyName("C");
  w.WriteCurrency(-5);
  w.WritePropertyName("Params");
  w.BeginCollection();
  w.BeginCollectionItem(7);
  w.EndCollectionItem();
  w.EndCollection();
  // The first end marker closes the object's properties; the second closes its child list.
  w.WriteEndMarker();
  w.WriteEndMarker();

  ComponentStreamReader r(s);
  r.ReadSignature();
  ComponentObjectHeader h = r.ReadObjectHeader();
  EXPECT_EQ(h.class_name, "TClientDataSet");
  EXPECT_EQ(h.object_name, "");
  EXPECT_EQ(h.flags, kObjectInline | kObjectChildPosition);
  EXPECT_EQ(h.child_position, -3);
  EXPECT_EQ(r.ReadPropertyName(), "Active");
  EXPECT_TRUE(r.ReadBoolean());
  EXPECT_EQ(r.ReadPropertyName(), "Data");
  EXPECT_EQ(r.ReadBinary(), std::string_view("\x01\x00\x02", 3));
  EXPECT_EQ(r.ReadPropertyName(), "Name");
  EXPECT_EQ(r.ReadString(), "\xA1");  // U+0E01 in code page 874
  EXPECT_EQ(r.ReadPropertyName(), "Size");
  EXPECT_EQ(r.ReadInteger(), -70000);
  EXPECT_EQ(r.ReadPropertyName(), "F");
  EXPECT_EQ(r.ReadFloat(), 0.25);
  EXPECT_EQ(r.ReadPropertyName(), "C");
  EXPECT_EQ(r.ReadCurrency(), -5);
  EXPECT_EQ(r.ReadPropertyName(), "Params");
  r.ReadCollectionBegin();
  EXPECT_EQ(r.ReadCollectionItemBegin(), 7);
  EXPECT_TRUE(r.AtEndMarker());
  // The four markers close, in order, the collection item, the collection, the properties and the
  // children.
  r.ReadEndMarker();
  r.ReadEndMarker();
  r.ReadEndMarker();
  r.ReadEndMarker();
  EXPECT_EQ(r.remaining(), 0u);
  // With nothing left, even a single byte read throws.
  EXPECT_THROW(r.ReadByte(), EReadError);
}

TEST(ComponentStreamReader, StringKindsConvertBothWays) {
  // Writes the same text as an 8-bit string, a UTF-16 string and a UTF-8 string. Each form is read
  // with both ReadString and ReadWideString, using a fresh reader for each because reading
  // consumes the input.
  for (auto write : std::initializer_list<std::function<void(ComponentStreamWriter&)>>{
           [](auto& w) { w.WriteString("\xA1z"); },
           [](auto& w) { w.WriteWideString(u"\u0E01z"); },
           [](auto& w) { w.WriteUtf8String("\xE0\xB8\x81z"); },
       }) {
    std::string s = Written(write);
    ComponentStreamReader a(s);
    EXPECT_EQ(a.ReadString(), "\xA1z");
    ComponentStreamReader b(s);
    EXPECT_EQ(b.ReadWideString(), u"\u0E01z");
  }
}

TEST(ComponentStreamReader, RefusesBadInput) {
  // A read that should fail but returns is reported as a failure; otherwise the exception's
  // message is compared. Some cases: a wide count of 2 needs 4 bytes but only 3 follow. A prefix
  // whose position has the 64-bit kind is refused even though its eight bytes are present. A count
  // near 2^32 fails before any allocation.
  const struct {
    std::string bytes;
    std::function<void(ComponentStreamReader&)> read;
    const char* message;
  } cases[] = {
      {"TPF1", [](auto& r) { r.ReadSignature(); }, "Invalid stream format"},
      {"TPF", [](auto& r) { r.ReadSignature(); }, "Stream read error"},
      {Bytes({3, 1}), [](auto& r) { r.ReadInteger(); }, "Stream read error"},
      {Bytes({6, 5, 'a'}), [](auto& r) { r.ReadString(); }, "Stream read error"},
      // Counts that promise more than is left fail before anything is allocated.
      {Bytes({10, 0xFF, 0xFF, 0xFF, 0xFF, 1}), [](auto& r) { r.ReadBinary(); },
       "Stream read error"},
      {Bytes({18, 0xFF, 0xFF, 0xFF, 0x7F}), [](auto& r) { r.ReadWideString(); },
       "Stream read error"},
      {Bytes({18, 2, 0, 0, 0, 'a', 0, 'b'}), [](auto& r) { r.ReadWideString(); },
       "Stream read error"},
      {Bytes({6, 0}), [](auto& r) { r.ReadInteger(); }, "Invalid property value"},
      {Bytes({2, 1}), [](auto& r) { r.ReadBoolean(); }, "Invalid property value"},
      {Bytes({1}), [](auto& r) { r.ReadEndMarker(); }, "Invalid property value"},
      {Bytes({2, 1, 6}), [](auto& r) { r.ReadCollectionItemBegin(); }, "Invalid property value"},
      {Bytes({0xF2, 19, 0, 0, 0, 0, 0, 0, 0, 0}), [](auto& r) { r.ReadObjectHeader(); },
       "Invalid property value"},
      {"", [](auto& r) { (void)r.AtEndMarker(); }, "Stream read error"},
  };
  for (const auto& c : cases) {
    ComponentStreamReader r(c.bytes);
    try {
      c.read(r);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const EReadError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace tolva
