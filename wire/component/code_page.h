#ifndef TOLVA_WIRE_COMPONENT_CODE_PAGE_H_
#define TOLVA_WIRE_COMPONENT_CODE_PAGE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolva {

// The process's 8-bit ("ANSI") code page is the Thai Windows code page 874, a superset of
// TIS-620: the hospital database's text keeps these bytes everywhere inside the server, and
// only the broker (UTF-8) and the wide strings of component text need another form.
//
// All functions are pure and thread-safe. A character with no 8-bit form becomes '?' (the
// platform's default character). Malformed UTF-8 and unpaired UTF-16 surrogates become '?'
// on the way to 8 bits and U+FFFD between the Unicode forms, one per offending unit, so
// nothing is dropped silently and nothing is read out of bounds.

std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);
// Utf8ToAnsi that also tells whether the result is exactly the text: `exact` is false when
// a '?' in it stands for a character without an 8-bit form or for malformed input, so that
// converting the result back would not give `utf8`. A '?' that was sent as '?' keeps it true.
std::string Utf8ToAnsi(std::string_view utf8, bool& exact);
// Utf8ToAnsi that also tells how far the result is exactly the text: `exact_length` is the
// number of characters before the first '?' that stands for a character without an 8-bit
// form or for malformed input, the result's size when there is none.
std::string Utf8ToAnsi(std::string_view utf8, std::size_t& exact_length);

std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view utf16);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// `text`, written in the code set `charset` (an iconv name, such as a locale's code set), in
// TIS-620: the part of the code page that every peer reads alike, which code page 874's own
// additions (the no-break space, curly quotes, the euro sign) are not. Nothing when a
// character has no TIS-620 form, the text is malformed or the code set is unknown.
std::optional<std::string> CharsetToTis620(std::string_view text, const char* charset);

}  // namespace tolva

#endif  // TOLVA_WIRE_COMPONENT_CODE_PAGE_H_
