#ifndef TOLVA_BUS_MESSAGE_FIELDS_H_
#define TOLVA_BUS_MESSAGE_FIELDS_H_

#include <optional>
#include <string>
#include <string_view>

namespace tolva {

// The text that stands for a field a colon-separated text does not have: one blank. An
// existing but empty field (two colons in a row, or a colon at the very end) is "" instead.
inline constexpr std::string_view kMissingField = " ";

// The most fields ExtractColonField keeps apart; higher field numbers are always missing.
inline constexpr int kMaxColonFields = 10;

// Returns field `n` (1-based) of a colon-separated bus text or queue item, or kMissingField.
// The answer is kMissingField unless the text is not empty, 1 <= n <= kMaxColonFields, n is
// less than the length of the text, and the text holds at least n - 1 colons. One leading
// colon is dropped before the text is cut at every colon, so ":A:B" has the fields A and B.
// Pure, never throws (beyond std::bad_alloc), thread-safe; every byte counts as a character.
std::string ExtractColonField(std::string_view text, int n);

// The same field without a copy: a view into `text`, or kMissingField. Valid while `text`
// is. For large queue items, whose Base64 part may be hundreds of kilobytes.
std::string_view ColonFieldView(std::string_view text, int n);

// The same field as a view into `text`, or nothing when the text does not have it (where
// the others give kMissingField, which a field of one blank would read the same as).
std::optional<std::string_view> FindColonField(std::string_view text, int n);

// Returns true when `text` is a well-formed 13-digit citizen ID: after every "-" is removed,
// the first 12 characters are decimal digits, the 13th is their check digit (weights 13 down
// to 2, 11 minus the sum modulo 11, last decimal digit of that), and only blanks follow.
// A blank before or among the 13 characters fails. Only tests; callers keep the text as is.
// Pure, never throws, thread-safe.
bool CheckCitizenId(std::string_view text);

// Returns a new random (version 4) GUID in its 38-character registry form:
// "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}" with upper-case hexadecimal digits. The 122
// random bits come from the kernel's cryptographic random source (getrandom), so GUIDs from
// concurrent calls, threads and processes do not collide in practice. Thread-safe.
// Throws tolva::Error when the random source fails.
std::string NewGuidText();

}  // namespace tolva

#endif  // TOLVA_BUS_MESSAGE_FIELDS_H_
