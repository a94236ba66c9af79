/*
 * Checks ComponentTextToBinary against streams built with ComponentStreamWriter: every value form
 * inside a one-property object, object headers with names, flags and child positions, the message
 * and line of each failure, and round trips through ComponentBinaryToText. Expected bytes come
 * from the writer rather than literals, so the tests pin which value kind the reader picks, not
 * how each kind is encoded.
 */
#include "wire/component/component_text_to_binary.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "wire/component/component_binary_to_text.h"
#include "wire/component/component_stream_writer.h"
#include "wire/component/component_test_support.h"

namespace tolva {
namespace {

using W = ComponentStreamWriter;

using test_support::OnePropertyStream;
using test_support::OnePropertyText;

TEST(ComponentTextToBinary, ConvertsEachValueForm) {
  // A case pairs the text of P's value with the writer calls that should produce it; the lambda
  // runs inside OnePropertyStream between the property name and the two end markers.
  const struct {
    std::string text;
    std::function<void(W&)> value;
  } cases[] = {
      {"True", [](W& w) { w.WriteBoolean(true); }},
      {"false", [](W& w) { w.WriteBoolean(false); }},
      {"NULL", [](W& w) { w.WriteNull(); }},
      {"Nil", [](W& w) { w.WriteNil(); }},
      {"alClient", [](W& w) { w.WriteIdent("alClient"); }},
      {"Form1.Font", [](W& w) { w.WriteIdent("Form1.Font"); }},
      {"True.x", [](W& w) { w.WriteIdent("True.x"); }},
      {"-128", [](W& w) { w.WriteInteger(-128); }},
      {"-129", [](W& w) { w.WriteInteger(-129); }},
      {"40000", [](W& w) { w.WriteInteger(40000); }},
      {"3000000000", [](W& w) { w.WriteInteger(3000000000); }},
      {"$FF", [](W& w) { w.WriteInteger(255); }},
      {"1.5", [](W& w) { w.WriteExtended(1.5); }},
      {"-2.5E-1", [](W& w) { w.WriteExtended(-0.25); }},
      {"12345000c", [](W& w) { w.WriteCurrency(12345000); }},  // 1234.5
      {"0.5C", [](W& w) { w.WriteCurrency(0); }},              // ties to even
      {"1.5e1d", [](W& w) { w.WriteDate(15.0); }},
      {"1.5s", [](W& w) { w.WriteSingle(1.5f); }},
      {"'a'#39'b'", [](W& w) { w.WriteString("a'b"); }},
      {"'it''s'", [](W& w) { w.WriteString("it's"); }},
      {"'ab' +\r\n    'cd'", [](W& w) { w.WriteString("abcd"); }},
      {std::string(300, 'z').insert(0, "'") + "'",
       [](W& w) { w.WriteString(std::string(300, 'z')); }},
      {"''", [](W& w) { w.WriteWideString(u""); }},
      {"#3585", [](W& w) { w.WriteWideString(u"\u0E01"); }},
      {"'x'#3585", [](W& w) { w.WriteWideString(u"x\u0E01"); }},         // UTF-8 no shorter
      {"'ab'#3585", [](W& w) { w.WriteUtf8String("ab\xE0\xB8\x81"); }},  // UTF-8 shorter
      {"'\xA1'", [](W& w) { w.WriteWideString(u"\u0E01"); }},            // 8-bit Thai
      {"'ab' + #3585 + 'cd'",
       [](W& w) {
         // Once the Thai piece turns the string wide, 'cd' is appended as UTF-16 too; the five
         // units give 7 UTF-8 bytes against 10 in UTF-16, and the 8-bit form differs from UTF-8,
         // so UTF-8 is chosen.
         w.WriteUtf8String(
             "ab\xE0\xB8\x81"
             "cd");
       }},
      {"{0A1b}", [](W& w) { w.WriteBinary("\x0A\x1B"); }},
      {"{\r\n    0A1B\r\n    2C}", [](W& w) { w.WriteBinary("\x0A\x1B\x2C"); }},
      {"{}", [](W& w) { w.WriteBinary(""); }},
      {"[]",
       [](W& w) {
         // An empty set still writes its framing, because ConvertSet skips the element loop when
         // ']' follows '[' directly.
         w.BeginSet();
         w.EndSet();
       }},
      {"[a, b]",
       [](W& w) {
         w.BeginSet();
         w.WriteSetElement("a");
         w.WriteSetElement("b");
         w.EndSet();
       }},
      {"['a', 5, #3585]",
       [](W& w) {
         w.BeginSet();
         w.WriteSetElement("#97");
         w.WriteSetElement("5");
         w.WriteSetElement("#35");  // a wide string's text is its token: '#'
         w.EndSet();
       }},
      {"()",
       [](W& w) {
         w.BeginList();
         w.EndList();
       }},
      {"(1 'x' (nil))",
       [](W& w) {
         // Lists nest through ConvertValue, with each level counted against kMaxComponentNesting;
         // values need only blanks between them, no commas.
         w.BeginList();
         w.WriteInteger(1);
         w.WriteString("x");
         w.BeginList();
         w.WriteNil();
         w.EndList();
         w.EndList();
       }},
      {"<>",
       [](W& w) {
         w.BeginCollection();
         w.EndCollection();
       }},
      {"<item Name = 'a' end ITEM [2] End>",
       [](W& w) {
         // Keywords match in any case, so 'item', 'end', 'ITEM' and 'End' all pass.
         w.BeginCollection();
         w.BeginCollectionItem();
         w.WritePropertyName("Name");
         w.WriteString("a");
         w.EndCollectionItem();
         // The converter writes the index 2 as an integer and then starts the item, which must
         // equal the writer's indexed item start.
         w.BeginCollectionItem(2);
         w.EndCollectionItem();
         w.EndCollection();
       }},
  };
  for (const auto& c : cases) {
    // The case text is streamed after a mismatch so that the failing case is named.
    EXPECT_EQ(ComponentTextToBinary(OnePropertyText(c.text)), OnePropertyStream(c.value)) << c.text;
  }
}

// A form with a dotted property, an inherited child with a position and an inline child; the text
// must give exactly these bytes.
TEST(ComponentTextToBinary, ObjectHeaders) {
  std::string s;
  W w(s);
  w.WriteSignature();
  // The text says 'Form1: TForm1'; ConvertObject first takes Form1 as the class and moves it to
  // the name when ':' follows.
  w.WriteObjectHeader("TForm1", "Form1");
  // 'Font . Name' has blanks around the dot but still becomes the single name Font.Name.
  w.WritePropertyName("Font.Name");
  w.WriteString("x");
  w.WriteEndMarker();
  // 'inherited' with '[2]' sets both flags, and the position travels in the header.
  w.WriteObjectHeader("TButton", "OK", kObjectInherited | kObjectChildPosition, 2);
  w.WriteEndMarker();
  w.WriteEndMarker();
  // No ':' in the text, so the object name stays empty.
  w.WriteObjectHeader("TFrame", "", kObjectInline);
  w.WriteEndMarker();
  w.WriteEndMarker();
  // Closes the form; the words after its 'end' produce no bytes and raise no error.
  w.WriteEndMarker();
  EXPECT_EQ(ComponentTextToBinary("OBJECT Form1: TForm1 Font . Name = 'x'\n"
                                  "  inherited OK: TButton [2] end\n"
                                  "  Inline TFrame END\n"
                                  "end trailing text is not read"),
            s);
}

TEST(ComponentTextToBinary, ErrorsCarryTheLine) {
  std::string deep = "object T\r\n  P = " + std::string(kMaxComponentNesting + 1, '(');
  // Among them, '1e300c' fails in ConvertFloat's range check because the rounded amount is not
  // below 2^63.
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"object T\r\n  P 5\r\nend\r\n", "''='' expected on line 2"},
      {"objekt T\r\nend\r\n", "OBJECT expected on line 1"},
      {"object : T\r\nend\r\n", "Identifier expected on line 1"},
      {"object T [x]\r\nend\r\n", "Number expected on line 1"},
      {"object T [1 x\r\nend\r\n", "'']'' expected on line 1"},
      {"object T\r\n", "Identifier expected on line 2"},
      {"object T\r\n  P = 1\r\n  object\r\n", "Identifier expected on line 4"},
      {"object T\r\n  P = {\r\n    0A\r\n    G0}\r\nend\r\n", "Invalid binary value on line 4"},
      {"object T\r\n  P = 'a' +\r\n 5\r\nend\r\n", "String expected on line 3"},
      {"object T\r\n  P = )\r\nend\r\n", "Invalid property value on line 2"},
      {"object T\r\n  P = (1\r\n", "Invalid property value on line 3"},
      {"object T\r\n  P = <x>\r\nend\r\n", "item expected on line 2"},
      {"object T\r\n  P = [a b]\r\nend\r\n", "'','' expected on line 2"},
      {"object T\r\n  P = [a, 1.5]\r\nend\r\n", "Invalid property value on line 2"},
      {"object T\r\n  P = ['']\r\nend\r\n", "Invalid property value on line 2"},
      {"object T\r\n  P = 'abc\r\nend\r\n", "Invalid string constant on line 2"},
      {"object T\r\n  P = 1e\r\nend\r\n", "'1e' is not a valid floating point value on line 2"},
      {"object T\r\n  P = 1e300c\r\nend\r\n",
       "'1e300c' is not a valid floating point value on line 2"},
      {"object T\r\n  P = a.\r\nend\r\n", "Identifier expected on line 2"},
      {std::string("object T\0\r\nend\r\n", 16), "Identifier expected on line 1"},
      {deep, "Nesting too deep on line 2"},
  };
  for (const auto& c : cases) {
    try {
      (void)ComponentTextToBinary(c.text);
      // Reaching this line means the text converted, which none of these cases may do.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const EParserError& e) {
      // The whole message is compared, so the tokenizer's doubled quotes and the line suffix must
      // match exactly.
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

// Text written from a stream reads back into the same stream when every string already has
// the form the reader picks, and into the same text in any case.
TEST(ComponentTextToBinary, RoundTripsWriterText) {
  // A stream with each string kind, each float kind, a 1000-byte binary block, a set, an indexed
  // collection and a child object.
  std::string s;
  W w(s);
  w.WriteSignature();
  w.WriteObjectHeader("TClientDataSet", "Cds", kObjectChildPosition, 1);
  w.WritePropertyName("Active");
  w.WriteBoolean(true);
  w.WritePropertyName("Name");
  // The quote and CR LF must survive the text form; the text is all ASCII, so it reads back as an
  // 8-bit string.
  w.WriteString(std::string(100, 'n') + "'\r\n");
  w.WritePropertyName("Thai");
  // 70 Thai characters take 210 UTF-8 bytes against 140 in UTF-16, so the wide form is kept.
  w.WriteWideString(std::u16string(70, u'\u0E01'));
  w.WritePropertyName("Mixed");
  // Three ASCII characters and one Thai one take 6 UTF-8 bytes against 8 in UTF-16, so the value
  // returns as UTF-8.
  w.WriteUtf8String("hn \xE0\xB8\x81");
  w.WritePropertyName("Data");
  // ConvertBinary patches the four-byte count, 1000 here, only after the whole hex block is read.
  w.WriteBinary(std::string(1000, '\x5A'));
  w.WritePropertyName("Numbers");
  w.BeginList();
  w.WriteInteger(-5);
  // 2^40 exceeds 32 bits, so the reader again picks the 64-bit integer kind.
  w.WriteInteger(1LL << 40);
  w.WriteExtended(1.25);
  w.WriteDouble(3.5);  // comes back as extended
  w.WriteSingle(0.5f);
  // The text holds -12345000 with the c suffix, which nearbyint leaves unchanged.
  w.WriteCurrency(-12345000);
  w.WriteDate(45000.5);
  w.EndList();
  w.WritePropertyName("Flags");
  w.BeginSet();
  w.WriteSetElement("pfInKey");
  w.EndSet();
  w.WritePropertyName("Items");
  w.BeginCollection();
  w.BeginCollectionItem(0);
  w.WritePropertyName("X");
  w.WriteIdent("taLeftJustify");
  w.EndCollectionItem();
  w.EndCollection();
  w.WriteEndMarker();
  w.WriteObjectHeader("TStringField", "");
  w.WritePropertyName("FieldName");
  w.WriteString("hn");
  w.WriteEndMarker();
  w.WriteEndMarker();
  w.WriteEndMarker();

  std::string text = ComponentBinaryToText(s);
  std::string back = ComponentTextToBinary(text);
  // Comparing the texts holds even when a string comes back in another form.
  EXPECT_EQ(ComponentBinaryToText(back), text);
  std::string::size_type double_at = s.find('\x15');  // only the double changes form
  ASSERT_NE(double_at, std::string::npos);
  // The expected stream is the original with the double's 9 bytes, tag and eight value bytes,
  // replaced by an extended value from the writer.
  std::string expected = s.substr(0, double_at);
  W(expected).WriteExtended(3.5);
  expected += s.substr(double_at + 9);
  EXPECT_EQ(back, expected);
}

// Extended values that the text shows in full (16 digits or fewer) come back byte for byte,
// beyond the double range too (2^1025, say, needs more digits and does not).
TEST(ComponentTextToBinary, ExtendedValuesComeBackWhole) {
  // A byte-exact result needs the host's long double to be the 10-byte extended format, since the
  // reader parses straight into it.
  if constexpr (!kLongDoubleIsExtended) GTEST_SKIP() << "no x87 long double on this host";
  const ExtendedBytes values[] = {
      {0xE6, 0xF9, 0x9F, 0xCB, 0xC8, 0x3F, 0x76, 0xDA, 0x2F, 0x45},    // 1E400
      {0xD9, 0xCE, 0xF7, 0x53, 0xE3, 0xA5, 0x9B, 0xC4, 0xF5, 0xBF},    // -1.5E-3
      {0xD9, 0x01, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x43},                    // 1.797693134862316E308
  };
  std::string s;
  W w(s);
  w.WriteSignature();
  w.WriteObjectHeader("T", "");
  w.WritePropertyName("V");
  w.BeginList();
  for (const ExtendedBytes& v : values) w.WriteExtended(v);
  w.EndList();
  w.WriteEndMarker();
  w.WriteEndMarker();
  // Binary to text to binary must reproduce the stream byte for byte.
  EXPECT_EQ(ComponentTextToBinary(ComponentBinaryToText(s)), s);
}

}  // namespace
}  // namespace tolva
