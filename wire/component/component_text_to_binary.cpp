#include "wire/component/component_text_to_binary.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "wire/component/code_page.h"
#include "wire/component/component_stream.h"
#include "wire/component/component_stream_writer.h"

namespace tolva {
namespace {

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) > 127) return false;
  }
  return true;
}

class TextConverter {
 public:
  TextConverter(std::string_view text, std::string& out) : parser_(text), out_(out), writer_(out) {}

  void Run() {
    writer_.WriteSignature();
    ConvertObject();
  }

 private:
  bool Is(char c) const { return parser_.token() == CharToken(c); }
  void Next() { parser_.AdvanceToken(); }

  void Enter() {
    if (++depth_ > kMaxComponentNesting) parser_.Error(kNestingTooDeep);
  }
  void Leave() { --depth_; }

  bool AtObjectKeyword() const {
    return parser_.TokenIsSymbol("OBJECT") || parser_.TokenIsSymbol("INHERITED") ||
           parser_.TokenIsSymbol("INLINE");
  }

  // Header: keyword, [name ":"] class, ["[" position "]"]. The first symbol is the class
  // until a ":" shows that it was the name.
  void ConvertObject() {
    Enter();
    std::uint8_t flags = 0;
    if (parser_.TokenIsSymbol("INHERITED")) {
      flags = kObjectInherited;
    } else if (parser_.TokenIsSymbol("INLINE")) {
      flags = kObjectInline;
    } else {
      parser_.ExpectSymbol("OBJECT");
    }
    Next();
    parser_.ExpectToken(TokenKind::SymbolToken);
    std::string_view object_name;
    std::string_view class_name = parser_.TokenText();
    Next();
    if (Is(':')) {
      Next();
      parser_.ExpectToken(TokenKind::SymbolToken);
      object_name = class_name;
      class_name = parser_.TokenText();
      Next();
    }
    std::int64_t child_position = 0;
    if (Is('[')) {
      Next();
      parser_.ExpectToken(TokenKind::IntegerToken);
      child_position = parser_.TokenAsInteger();
      Next();
      parser_.ExpectToken(CharToken(']'));
      Next();
      flags |= kObjectChildPosition;
    }
    writer_.WriteObjectHeader(class_name, object_name, flags, child_position);

    // Properties run until "end" or the first child's keyword.
    while (!parser_.TokenIsSymbol("END") && !AtObjectKeyword()) ConvertProperty();
    writer_.WriteEndMarker();
    while (!parser_.TokenIsSymbol("END")) ConvertObject();
    writer_.WriteEndMarker();
    Next();
    Leave();
  }

  // A property path such as Font.Name is one name in the stream; here its parts are
  // tokens, so blanks around the dots are allowed.
  void ConvertProperty() {
    parser_.ExpectToken(TokenKind::SymbolToken);
    name_.assign(parser_.TokenText());
    Next();
    while (Is('.')) {
      Next();
      parser_.ExpectToken(TokenKind::SymbolToken);
      name_.push_back('.');
      name_.append(parser_.TokenText());
      Next();
    }
    writer_.WritePropertyName(name_);
    parser_.ExpectToken(CharToken('='));
    Next();
    ConvertValue();
  }

  void ConvertValue() {
    switch (parser_.token()) {
      case TokenKind::SymbolToken:
        ConvertIdent(parser_.TokenDottedIdent());
        break;
      case TokenKind::StringToken:
      case TokenKind::WideStringToken:
        ConvertString();
        return;  // the token after the last piece is already current
      case TokenKind::IntegerToken:
        writer_.WriteInteger(parser_.TokenAsInteger());
        break;
      case TokenKind::FloatToken:
        ConvertFloat();
        break;
      default:
        if (Is('(')) {
          ConvertList();
        } else if (Is('<')) {
          ConvertCollection();
        } else if (Is('[')) {
          ConvertSet();
        } else if (Is('{')) {
          ConvertBinary();
        } else {
          parser_.Error(kInvalidPropertyValue);
        }
    }
    Next();
  }

  // The current token was extended over its dots; only a plain word can be a constant.
  void ConvertIdent(std::string_view ident) {
    if (parser_.TokenIsSymbol("False")) {
      writer_.WriteBoolean(false);
    } else if (parser_.TokenIsSymbol("True")) {
      writer_.WriteBoolean(true);
    } else if (parser_.TokenIsSymbol("Null")) {
      writer_.WriteNull();
    } else if (parser_.TokenIsSymbol("nil")) {
      writer_.WriteNil();
    } else {
      writer_.WriteIdent(ident);
    }
  }

  void ConvertFloat() {
    if (parser_.float_suffix() == 0) {
      // Read straight into the extended format, not through a double, so that its range
      // and its last digits survive.
      writer_.WriteExtended(parser_.TokenAsExtended());
      return;
    }
    double value = parser_.TokenAsFloat();
    switch (parser_.float_suffix()) {
      case 'c':
      case 'C': {
        // The text holds the amount times 10000; ties go to the even integer.
        double scaled = std::nearbyint(value);
        constexpr double kLimit = 9223372036854775808.0;  // 2^63
        if (!(scaled >= -kLimit && scaled < kLimit)) {
          parser_.Error("'" + std::string(parser_.TokenText()) +
                        "' is not a valid floating point value");
        }
        writer_.WriteCurrency(static_cast<std::int64_t>(scaled));
        break;
      }
      case 'd':
      case 'D':
        writer_.WriteDate(value);
        break;
      case 's':
      case 'S':
        writer_.WriteSingle(static_cast<float>(value));
        break;
    }
  }

  void ConvertList() {
    Enter();
    writer_.BeginList();
    Next();
    while (!Is(')')) ConvertValue();
    writer_.EndList();
    Leave();
  }

  // Items are property lists framed like a list value, with an optional order index first.
  void ConvertCollection() {
    Enter();
    writer_.BeginCollection();
    Next();
    while (!Is('>')) {
      parser_.ExpectSymbol("item");
      Next();
      if (Is('[')) {
        Next();
        parser_.ExpectToken(TokenKind::IntegerToken);
        writer_.WriteInteger(parser_.TokenAsInteger());
        Next();
        parser_.ExpectToken(CharToken(']'));
        Next();
      }
      writer_.BeginCollectionItem();
      while (!parser_.TokenIsSymbol("END")) ConvertProperty();
      writer_.EndCollectionItem();
      Next();
    }
    writer_.EndCollection();
    Leave();
  }

  void ConvertSet() {
    writer_.BeginSet();
    Next();
    if (!Is(']')) {
      for (;;) {
        switch (parser_.token()) {
          case TokenKind::SymbolToken:
          case TokenKind::IntegerToken:
            writer_.WriteSetElement(parser_.TokenText());
            break;
          case TokenKind::StringToken:
          case TokenKind::WideStringToken: {
            // A character element: its code. An empty string has none to give.
            std::string_view text = parser_.TokenText();
            if (text.empty()) parser_.Error(kInvalidPropertyValue);
            writer_.WriteSetElement("#" + std::to_string(static_cast<unsigned char>(text[0])));
            break;
          }
          default:
            parser_.Error(kInvalidPropertyValue);
        }
        Next();
        if (Is(']')) break;
        parser_.ExpectToken(CharToken(','));
        Next();
      }
    }
    writer_.EndSet();
  }

  void ConvertBinary() {
    // The count is patched in once the block's length is known; the bytes go straight to
    // the output.
    writer_.BeginBinary(0);
    std::size_t count_at = out_.size() - 4;
    parser_.ReadHexBlock(out_);
    std::size_t count = out_.size() - count_at - 4;
    if (count > std::numeric_limits<std::uint32_t>::max()) parser_.Error(kInvalidPropertyValue);
    for (int i = 0; i < 4; ++i) out_[count_at + i] = static_cast<char>(count >> (8 * i));
  }

  // Joins the string with every "+ string" that follows, then writes the joined text in
  // its smallest faithful form. Plain ASCII pieces stay 8-bit all the way.
  void ConvertString() {
    ascii_.clear();
    bool wide = false;
    for (;;) {
      if (!wide && parser_.token() == TokenKind::StringToken && IsAscii(parser_.TokenText())) {
        ascii_.append(parser_.TokenText());
      } else {
        if (!wide) wide_.assign(ascii_.begin(), ascii_.end());
        wide = true;
        wide_ += parser_.TokenWideText();
      }
      Next();
      if (!Is('+')) break;
      Next();
      if (parser_.token() != TokenKind::StringToken &&
          parser_.token() != TokenKind::WideStringToken) {
        parser_.Error("String expected");
      }
    }
    if (!wide) {
      if (ascii_.empty()) {
        writer_.WriteWideString(u"");
      } else {
        writer_.WriteString(ascii_);
      }
      return;
    }
    // UTF-8 wins only while it is shorter than UTF-16; an 8-bit string only when the code
    // page holds the text exactly, which in practice means ASCII.
    std::string utf8 = Utf16ToUtf8(wide_);
    if (utf8.size() < 2 * wide_.size()) {
      std::string ansi = Utf16ToAnsi(wide_);
      if (ansi == utf8) {
        writer_.WriteString(ansi);
      } else {
        writer_.WriteUtf8String(utf8);
      }
    } else {
      writer_.WriteWideString(wide_);
    }
  }

  TParser parser_;
  std::string& out_;
  ComponentStreamWriter writer_;
  int depth_ = 0;
  std::string name_;
  std::string ascii_;
  std::u16string wide_;
};

}  // namespace

void ComponentTextToBinary(std::string_view text, std::string& binary) {
  // Hex blocks dominate real texts and shrink to less than half.
  binary.reserve(binary.size() + text.size() / 2 + 64);
  TextConverter(text, binary).Run();
}

std::string ComponentTextToBinary(std::string_view text) {
  std::string binary;
  ComponentTextToBinary(text, binary);
  return binary;
}

}  // namespace tolva
