#ifndef TOLVA_WIRE_COMPONENT_COMPONENT_NUMBER_H_
#define TOLVA_WIRE_COMPONENT_COMPONENT_NUMBER_H_

// Number forms of the component stream and its text. Everything here is locale-free (no
// process-wide decimal separator or C locale is read or changed), pure and thread-safe.

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace tolva {

// The 10-byte x87 extended float of ValueExtended: little-endian, a 64-bit mantissa with an
// explicit integer bit, then 15 exponent bits (bias 16383) and the sign bit.
inline constexpr std::size_t kExtendedSize = 8 + 2;
using ExtendedBytes = std::array<std::uint8_t, kExtendedSize>;

// Whether the host's long double is the x87 extended format (x86 targets), so that extended
// values keep all 64 mantissa bits and their whole exponent range in arithmetic and text.
// Elsewhere they are carried at double precision (see the functions below).
inline constexpr bool kLongDoubleIsExtended = std::numeric_limits<long double>::digits == 64 &&
                                              std::numeric_limits<long double>::max_exponent == 16384;

// Widens a double exactly (every double is an extended value).
ExtendedBytes DoubleToExtended(double value);

// The integer exactly (64 mantissa bits hold every int64).
ExtendedBytes IntegerToExtended(std::int64_t value);

// Whether the bytes hold a finite value (no infinity, no NaN).
[[nodiscard]] bool IsFiniteExtended(const ExtendedBytes& bytes);

// Narrows to the nearest double: extra mantissa bits are rounded away and magnitudes beyond
// the double range become infinities (or zero). Infinities and NaNs keep their kind and sign.
double ExtendedToDouble(const ExtendedBytes& bytes);

// Fixed notation (AppendFixedNotation below) of an extended value at its full precision; where
// the host has no extended format, of the value narrowed to a double.
void AppendExtendedFixedNotation(std::string& out, const ExtendedBytes& bytes);

// Reads decimal text ("1.5", "-2.5E-1", "1E400"; "." as the separator, no blanks) into the
// nearest extended value. False for text that is no number or lies beyond the extended range
// (beyond the double range where the host has no extended format).
[[nodiscard]] bool ParseExtended(std::string_view text, ExtendedBytes& out);

// Fixed notation of ValueExtended and ValueDouble: rounded to 16 significant digits and to
// 18 decimals, always 18 digits after the point ("1.500000000000000000"); beyond 16
// integer digits the exponent form of the general notation with up to 16 digits
// ("1.234567890123457E19"); "INF", "-INF", "NAN".
void AppendFixedNotation(std::string& out, double value);

// General notation of ValueSingle, ValueDate and ValueCurrency (the caller adds the suffix
// letter): rounded to 15 significant digits without trailing zeros, the exponent form when
// the value is 1E15 or larger, or below 0.0001 ("1.5E20", "1E-5", "0.0001", "-2.5").
void AppendGeneralNotation(std::string& out, double value);
// The same for an integer, digit for digit (no detour through a double).
void AppendGeneralNotation(std::string& out, std::int64_t value);

}  // namespace tolva

#endif  // TOLVA_WIRE_COMPONENT_COMPONENT_NUMBER_H_
