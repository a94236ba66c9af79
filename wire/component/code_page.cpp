#include "wire/component/code_page.h"

#include <iconv.h>

#include <array>
#include <cstdint>
#include <unordered_map>

namespace tolva {
namespace {

constexpr char16_t kNone = 0xFFFF;  // the byte has no character in the code page

// The byte-to-character table is read once from glibc's CP874 converter, so the mapping is
// exactly the system's; after that every conversion is a table lookup.
struct Tables {
  std::array<char16_t, 256> to_unicode{};
  std::unordered_map<char16_t, char> from_unicode;

  Tables() {
    iconv_t cd = iconv_open("UTF-16LE", "CP874");
    for (int b = 0; b < 256; ++b) {
      to_unicode[b] = b < 0x80 ? static_cast<char16_t>(b) : kNone;
      if (b < 0x80 || cd == reinterpret_cast<iconv_t>(-1)) continue;
      char in = static_cast<char>(b);
      unsigned char out[4];
      char* ip = &in;
      char* op = reinterpret_cast<char*>(out);
      std::size_t il = 1, ol = sizeof out;
      if (iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && ol == 2) {
        to_unicode[b] = static_cast<char16_t>(out[0] | (out[1] << 8));
      }
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    for (int b = 0x80; b < 256; ++b) {
      if (to_unicode[b] != kNone) from_unicode.emplace(to_unicode[b], static_cast<char>(b));
    }
  }
};

const Tables& CodePage() {
  static const Tables tables;
  return tables;
}

char ToAnsi(char32_t c) {
  if (c < 0x80) return static_cast<char>(c);
  const auto& map = CodePage().from_unicode;
  if (c > 0xFFFF) return '?';
  auto it = map.find(static_cast<char16_t>(c));
  return it == map.end() ? '?' : it->second;
}

void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void PutUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
  }
}

constexpr char32_t kBad = 0xFFFFFFFF;

// Decodes one UTF-8 character at s[i], advancing i; kBad for a malformed unit (i moves by one
// byte then, so the next character is still found).
char32_t NextUtf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // C0, C1 and F5 to FF never lead a valid sequence.
  int len = b0 >= 0xF5 ? 0 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return kBad;
  }
  char32_t c = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kBad;
    }
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return kBad;
  }
  i += len;
  return c;
}

// Decodes one UTF-16 character at s[i], advancing i; kBad for an unpaired surrogate.
char32_t NextUtf16(std::u16string_view s, std::size_t& i) {
  char32_t c = s[i++];
  if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    return 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
  }
  if (c >= 0xD800 && c <= 0xDFFF) return kBad;
  return c;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
  const auto& table = CodePage().to_unicode;
  std::string out;
  out.reserve(ansi.size() * 3);
  for (char ch : ansi) {
    char16_t c = table[static_cast<unsigned char>(ch)];
    PutUtf8(out, c == kNone ? U'?' : c);
  }
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  bool exact;
  return Utf8ToAnsi(utf8, exact);
}

std::string Utf8ToAnsi(std::string_view utf8, bool& exact) {
  std::size_t exact_length;
  std::string out = Utf8ToAnsi(utf8, exact_length);
  exact = exact_length == out.size();
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8, std::size_t& exact_length) {
  std::string out;
  out.reserve(utf8.size());
  exact_length = std::string::npos;
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t c = NextUtf8(utf8, i);
    const char ansi = c == kBad ? '?' : ToAnsi(c);
    if (ansi == '?' && c != U'?' && exact_length == std::string::npos) exact_length = out.size();
    out.push_back(ansi);
  }
  if (exact_length == std::string::npos) exact_length = out.size();
  return out;
}

std::u16string AnsiToUtf16(std::string_view ansi) {
  const auto& table = CodePage().to_unicode;
  std::u16string out;
  out.reserve(ansi.size());
  for (char ch : ansi) {
    char16_t c = table[static_cast<unsigned char>(ch)];
    out.push_back(c == kNone ? u'?' : c);
  }
  return out;
}

std::string Utf16ToAnsi(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size();) {
    char32_t c = NextUtf16(utf16, i);
    out.push_back(c == kBad ? '?' : ToAnsi(c));
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c = NextUtf8(utf8, i);
    PutUtf16(out, c == kBad ? U'\uFFFD' : c);
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3);
  for (std::size_t i = 0; i < utf16.size();) {
    char32_t c = NextUtf16(utf16, i);
    PutUtf8(out, c == kBad ? U'\uFFFD' : c);
  }
  return out;
}

std::optional<std::string> CharsetToTis620(std::string_view text, const char* charset) {
  iconv_t cd = iconv_open("TIS-620", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in(text);
  // One byte per character at most, and every character takes at least one byte of input.
  std::string out(in.size(), '\0');
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size(), ol = out.size();
  const std::size_t replaced = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  // A character without a TIS-620 form, or malformed input, fails the call; a count above 0
  // would be characters replaced by look-alikes, which are no exact form either.
  if (replaced != 0 || il != 0) return std::nullopt;
  out.resize(out.size() - ol);
  return out;
}

}  // namespace tolva
