#include "wire/component/component_binary_to_text.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "base/heap_pages.h"
#include "wire/component/code_page.h"
#include "wire/component/component_number.h"
#include "wire/component/component_stream_reader.h"

namespace tolva {
namespace {

inline constexpr int kIndentWidth = 2;
inline constexpr std::size_t kStringLine = 64;    // string positions per text line
inline constexpr std::size_t kHexLineBytes = 32;  // 64 hex digits per text line
inline constexpr std::string_view kLineEnd = "\r\n";

// "00".."FF" as 256 pairs, so a byte costs one table load and a two-byte copy.
constexpr std::array<char, 512> MakeHexPairs() {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<char, 512> pairs{};
  for (int b = 0; b < 256; ++b) {
    pairs[2 * b] = kDigits[b >> 4];
    pairs[2 * b + 1] = kDigits[b & 15];
  }
  return pairs;
}
constexpr std::array<char, 512> kHexPairs = MakeHexPairs();

// Text quoting differs for 8-bit and wide strings only in which units need a #-escape:
// in wide text everything above 127 is escaped, in 8-bit text bytes above 127 (Thai
// letters in code page 874) stand as they are.
struct AnsiUnits {
  static bool Escaped(std::uint8_t u) { return u < 32 || u == '\''; }
};
struct WideUnits {
  static bool Escaped(char16_t u) { return u < 32 || u == '\'' || u > 127; }
};

class Converter {
 public:
  // With `release`, the pages of the input's hex blocks are given back as they are read
  // (the input is then a heap block of its own, read by nothing else).
  Converter(std::string_view binary, std::string& out, bool release)
      : reader_(binary), out_(out), input_(release ? binary.data() : nullptr) {}

  void Run() {
    reader_.ReadSignature();
    ConvertObject();
  }

 private:
  void Indent() { out_.append(static_cast<std::size_t>(kIndentWidth * level_), ' '); }
  void NewLine() {
    out_.append(kLineEnd);
    Indent();
  }

  void Enter() {
    if (++depth_ > kMaxComponentNesting) throw EReadError(kNestingTooDeep);
  }
  void Leave() { --depth_; }

  template <typename T>
  void AppendDecimal(T value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
  }

  void ConvertObject() {
    Enter();
    ComponentObjectHeader header = reader_.ReadObjectHeader();
    Indent();
    // Inherited wins over inline when both flags are set: the header has room for one word.
    if (header.flags & kObjectInherited) {
      out_ += "inherited ";
    } else if (header.flags & kObjectInline) {
      out_ += "inline ";
    } else {
      out_ += "object ";
    }
    if (!header.object_name.empty()) {
      out_.append(header.object_name);
      out_ += ": ";
    }
    out_.append(header.class_name);
    if (header.flags & kObjectChildPosition) {
      out_ += " [";
      AppendDecimal(header.child_position);
      out_.push_back(']');
    }
    out_.append(kLineEnd);
    // Error messages name the object; fields and other unnamed objects go by their class.
    object_name_ = header.object_name.empty() ? header.class_name : header.object_name;

    // Properties first, then children; each list ends in its own 0 byte.
    ++level_;
    while (!reader_.AtEndMarker()) ConvertProperty();
    reader_.ReadEndMarker();
    while (!reader_.AtEndMarker()) ConvertObject();
    reader_.ReadEndMarker();
    --level_;
    Indent();
    out_ += "end";
    out_.append(kLineEnd);
    Leave();
  }

  // The value never ends its own line: lists, collections and long strings leave the
  // cursor after their last character, and the property writes the line end.
  void ConvertProperty() {
    Indent();
    property_name_ = reader_.ReadPropertyName();
    out_.append(property_name_);
    out_ += " = ";
    ConvertValue();
    out_.append(kLineEnd);
  }

  void ConvertValue() {
    std::uint8_t byte = reader_.ReadByte();
    // The case is chosen by the low 7 bits; only the kinds without data can be written
    // without a kind reader, and those readers refuse a set high bit.
    auto kind = static_cast<ValueKind>(byte & 0x7F);
    if (static_cast<std::uint8_t>(kind) > kLastValueKind) {
      std::string message = "Error reading ";
      message.append(object_name_);
      message.push_back('.');
      message.append(property_name_);
      message += ": ";
      message += std::to_string(static_cast<int>(kind));
      throw EReadError(message);
    }
    if ((byte & 0x80) && kind != ValueKind::ValueNull && kind != ValueKind::ValueFalse &&
        kind != ValueKind::ValueTrue && kind != ValueKind::ValueNil) {
      throw EReadError(kInvalidPropertyValue);
    }
    switch (kind) {
      case ValueKind::ValueNull:
        out_ += "Null";
        break;
      case ValueKind::ValueFalse:
        out_ += "False";
        break;
      case ValueKind::ValueTrue:
        out_ += "True";
        break;
      case ValueKind::ValueNil:
        out_ += "nil";
        break;
      case ValueKind::ValueIdent:
        out_.append(reader_.ReadShortString());
        break;
      case ValueKind::ValueInt8:
      case ValueKind::ValueInt16:
      case ValueKind::ValueInt32:
      case ValueKind::ValueInt64:
        AppendDecimal(reader_.ReadIntegerData(kind));
        break;
      case ValueKind::ValueExtended:
        AppendExtendedFixedNotation(out_, reader_.ReadExtendedBytes());
        break;
      case ValueKind::ValueDouble:
        AppendFixedNotation(out_, std::bit_cast<double>(reader_.ReadFixed64()));
        break;
      case ValueKind::ValueSingle:
        AppendGeneralNotation(out_,
                              static_cast<double>(std::bit_cast<float>(reader_.ReadFixed32())));
        out_.push_back('s');
        break;
      // Currency is an integer of ten-thousandths; writing it through a double would lose
      // digits beyond 2^53, so its digits are rounded as digits.
      case ValueKind::ValueCurrency:
        AppendGeneralNotation(out_, static_cast<std::int64_t>(reader_.ReadFixed64()));
        out_.push_back('c');
        break;
      case ValueKind::ValueDate:
        AppendGeneralNotation(out_, std::bit_cast<double>(reader_.ReadFixed64()));
        out_.push_back('d');
        break;
      case ValueKind::ValueString:
        WriteString<AnsiUnits>(reader_.ReadShortString());
        break;
      case ValueKind::ValueLongString:
        WriteString<AnsiUnits>(reader_.ReadBytes(reader_.ReadCount32(1)));
        break;
      case ValueKind::ValueWideString:
        WriteString<WideUnits>(std::u16string_view(reader_.ReadWideStringData()));
        break;
      // UTF-8 text is quoted by the wide rule, so Thai letters become #-codes as in a wide
      // string; malformed bytes become U+FFFD (#65533) instead of vanishing.
      case ValueKind::ValueUtf8String:
        WriteString<WideUnits>(
            std::u16string_view(Utf8ToUtf16(reader_.ReadBytes(reader_.ReadCount32(1)))));
        break;
      case ValueKind::ValueBinary:
        WriteHexBlock();
        break;
      case ValueKind::ValueList:
        WriteList();
        break;
      case ValueKind::ValueSet:
        WriteSet();
        break;
      case ValueKind::ValueCollection:
        WriteCollection();
        break;
    }
  }

  // Quotes a string of 8-bit or UTF-16 units: quoted runs of printable units, #-escapes for
  // the others, and at most 64 positions per line, continued with " +" on the next line.
  // Strings longer than one line start on a line of their own, one level deeper.
  template <typename Units, typename Text>
  void WriteString(Text s) {
    const std::size_t len = s.size();
    if (len == 0) {
      out_ += "''";
      return;
    }
    ++level_;
    if (len > kStringLine) NewLine();
    std::size_t line_start = 0;
    std::size_t i = 0;
    while (i < len) {
      bool full;
      auto unit = static_cast<std::make_unsigned_t<typename Text::value_type>>(s[i]);
      if (Units::Escaped(unit)) {
        out_.push_back('#');
        AppendDecimal(static_cast<unsigned>(unit));
        ++i;
        full = i - line_start >= kStringLine;
      } else {
        std::size_t run = i;
        do {
          ++i;
        } while (
            i < len &&
            !Units::Escaped(static_cast<std::make_unsigned_t<typename Text::value_type>>(s[i])) &&
            i - line_start < kStringLine);
        full = i - line_start >= kStringLine;
        // A double-byte code page would step back here when s[i] is the trail byte of a
        // lead/trail pair, so as not to split a character. The system code page is the
        // single-byte Thai page 874, so a line may end after any byte.
        out_.push_back('\'');
        for (std::size_t k = run; k < i; ++k) out_.push_back(static_cast<char>(s[k]));
        out_.push_back('\'');
      }
      if (full && i < len) {
        out_ += " +";
        NewLine();
        line_start = i;
      }
    }
    --level_;
  }

  // The whole block is sized up front and filled through a pointer, a slice of lines at a
  // time: answered tables put megabytes through here, and each slice's input can go before
  // the next slice's output takes memory.
  void WriteHexBlock() {
    std::string_view bytes = reader_.ReadBytes(reader_.ReadCount32(1));
    out_.push_back('{');
    ++level_;
    if (bytes.size() < kHexLineBytes) {
      std::size_t at = out_.size();
      out_.resize(at + 2 * bytes.size());
      BytesToHex(bytes, out_.data() + at);
    } else {
      const std::size_t indent = static_cast<std::size_t>(kIndentWidth * level_);
      const std::size_t line = kLineEnd.size() + indent + 2 * kHexLineBytes;
      const std::size_t lines = (bytes.size() + kHexLineBytes - 1) / kHexLineBytes;
      out_.reserve(out_.size() + 2 * bytes.size() + lines * (kLineEnd.size() + indent));
      for (std::size_t from = 0; from < bytes.size(); from += kSliceBytes) {
        const std::string_view slice = bytes.substr(from, kSliceBytes);
        const std::size_t slice_lines = (slice.size() + kHexLineBytes - 1) / kHexLineBytes;
        std::size_t at = out_.size();
        out_.resize(at + slice_lines * line - (slice_lines * kHexLineBytes - slice.size()) * 2);
        char* p = out_.data() + at;
        for (std::size_t done = 0; done < slice.size(); done += kHexLineBytes) {
          std::string_view chunk = slice.substr(done, kHexLineBytes);
          *p++ = '\r';
          *p++ = '\n';
          std::memset(p, ' ', indent);
          p += indent;
          BytesToHex(chunk, p);
          p += 2 * chunk.size();
        }
        if (input_ != nullptr) ReleasePages(input_, slice.data(), slice.size());
      }
    }
    --level_;
    out_.push_back('}');
  }

  void WriteList() {
    Enter();
    out_.push_back('(');
    // Every element goes on a line of its own, one level deeper; ")" closes the last one.
    ++level_;
    while (!reader_.AtEndMarker()) {
      NewLine();
      ConvertValue();
    }
    reader_.ReadEndMarker();
    --level_;
    out_.push_back(')');
    Leave();
  }

  // Element names are written as stored; an empty name is the set's end marker.
  void WriteSet() {
    out_.push_back('[');
    for (bool first = true;; first = false) {
      std::string_view name = reader_.ReadShortString();
      if (name.empty()) break;
      if (!first) out_ += ", ";
      out_.append(name);
    }
    out_.push_back(']');
  }

  void WriteCollection() {
    Enter();
    out_.push_back('<');
    ++level_;
    while (!reader_.AtEndMarker()) {
      NewLine();
      out_ += "item";
      // An item may start with its order index; only the 8/16/32-bit kinds can hold it.
      auto kind = reader_.PeekValueKind();
      if (kind == ValueKind::ValueInt8 || kind == ValueKind::ValueInt16 ||
          kind == ValueKind::ValueInt32) {
        out_ += " [";
        AppendDecimal(reader_.ReadInteger());
        out_.push_back(']');
      }
      out_.append(kLineEnd);
      if (reader_.ReadValueKind() != ValueKind::ValueList) {
        throw EReadError(kInvalidPropertyValue);
      }
      ++level_;
      while (!reader_.AtEndMarker()) ConvertProperty();
      reader_.ReadEndMarker();
      --level_;
      Indent();
      out_ += "end";
    }
    reader_.ReadEndMarker();
    --level_;
    out_.push_back('>');
    Leave();
  }

  // Whole lines of hex digits per slice of a block: 512 KB of input.
  static constexpr std::size_t kSliceBytes = kHexLineBytes * 16384;

  ComponentStreamReader reader_;
  std::string& out_;
  const char* input_;  // the input's block while its pages are given back, else null
  int level_ = 0;  // indentation level
  int depth_ = 0;  // open objects, lists and collections
  std::string_view object_name_;
  std::string_view property_name_;
};

}  // namespace

void BytesToHex(std::string_view src, char* dst) {
  for (unsigned char b : src) {
    std::memcpy(dst, &kHexPairs[2 * b], 2);
    dst += 2;
  }
}

void ComponentBinaryToText(std::string_view binary, std::string& text) {
  // Hex blocks dominate real streams: 64 digits, CR LF and a few blanks per 32 bytes.
  text.reserve(text.size() + binary.size() / 4 * 9 + 256);
  Converter(binary, text, false).Run();
}

void ComponentBinaryToTextReleasing(std::string binary, std::string& text) {
  text.reserve(text.size() + binary.size() / 4 * 9 + 256);
  Converter(binary, text, true).Run();
}

std::string ComponentBinaryToText(std::string_view binary) {
  std::string text;
  ComponentBinaryToText(binary, text);
  return text;
}

}  // namespace tolva
