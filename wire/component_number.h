#ifndef TOLVA_WIRE_COMPONENT_NUMBER_H_
#define TOLVA_WIRE_COMPONENT_NUMBER_H_

// Number forms of the component stream and its text. Everything here is locale-free (no
// process-wide decimal separator or C locale is read or changed), pure and thread-safe.

#include <array>
#include <cstdint>
#include <string>

namespace tolva {

// The 10-byte x87 extended float of ValueExtended: little-endian, a 64-bit mantissa with an
// explicit integer bit, then 15 exponent bits (bias 16383) and the sign bit.
inline constexpr std::size_t kExtendedSize = 8 + 2;
using ExtendedBytes = std::array<std::uint8_t, kExtendedSize>;

// Widens a double exactly (every double is an extended value).
ExtendedBytes DoubleToExtended(double value);

// Narrows to the nearest double: the system carries extended values at double precision, so
// extra mantissa bits are rounded away and magnitudes beyond the double range become
// infinities (or zero). Infinities and NaNs keep their kind and sign.
double ExtendedToDouble(const ExtendedBytes& bytes);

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

#endif  // TOLVA_WIRE_COMPONENT_NUMBER_H_
