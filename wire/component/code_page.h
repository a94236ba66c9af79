#ifndef TOLVA_WIRE_COMPONENT_CODE_PAGE_H_
#define TOLVA_WIRE_COMPONENT_CODE_PAGE_H_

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

std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view utf16);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace tolva

#endif  // TOLVA_WIRE_COMPONENT_CODE_PAGE_H_
