#include "wire/component_number.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace tolva {
namespace {

inline constexpr int kExtendedBias = 16383;
inline constexpr int kDoubleBias = 1023;
inline constexpr int kDoubleFractionBits = 52;
inline constexpr std::uint16_t kExtendedExponentMask = 0x7FFF;
inline constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;

inline constexpr int kFixedDigits = 16;
inline constexpr int kFixedDecimals = 18;
inline constexpr int kGeneralDigits = 15;

// The exact decimal expansion of a double has at most 767 significant digits (2^-1074 has
// 751); asking for that many makes to_chars print the value exactly, so the rounding below
// rounds the true value once and never a pre-rounded one.
inline constexpr int kExactPrecision = 767;

// A value as 0.d1d2d3... times 10^exponent; no digits means zero.
struct Decimal {
  char digits[kExactPrecision + 32];
  int count = 0;
  int exponent = 0;
  bool negative = false;
};

void StripTrailingZeros(Decimal& d) {
  while (d.count > 0 && d.digits[d.count - 1] == '0') --d.count;
  if (d.count == 0) d.exponent = 0;
}

Decimal ExactDecimal(double value) {
  Decimal d;
  d.negative = std::signbit(value);
  if (value == 0) return d;
  char buf[kExactPrecision + 32];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific,
                           kExactPrecision);
  // "d.ddd...e[+-]xx"
  const char* e = std::find(buf, res.ptr, 'e');
  d.digits[d.count++] = buf[0];
  for (const char* p = buf + 2; p < e; ++p) d.digits[d.count++] = *p;
  int exp10 = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), res.ptr, exp10);
  d.exponent = exp10 + 1;
  StripTrailingZeros(d);
  return d;
}

// Integers already are exact decimals; going through a double would round them first.
Decimal IntegerDecimal(std::int64_t value) {
  Decimal d;
  d.negative = value < 0;
  // The magnitude of INT64_MIN does not fit an int64, so go through the unsigned form.
  std::uint64_t magnitude =
      d.negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  if (magnitude == 0) return d;
  auto res = std::to_chars(d.digits, d.digits + sizeof d.digits, magnitude);
  d.count = static_cast<int>(res.ptr - d.digits);
  d.exponent = d.count;
  StripTrailingZeros(d);
  return d;
}

// Keeps `keep` significant digits, rounding half away from zero as decimal arithmetic does.
void RoundTo(Decimal& d, int keep) {
  if (keep >= d.count) return;
  if (keep < 0) {
    d.count = 0;
    d.exponent = 0;
    return;
  }
  bool up = d.digits[keep] >= '5';
  d.count = keep;
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') --i;
    if (i < 0) {
      d.digits[0] = '1';
      d.count = 1;
      ++d.exponent;
    } else {
      ++d.digits[i];
      d.count = i + 1;
    }
  }
  StripTrailingZeros(d);
}

bool AppendNonFinite(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NAN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-INF" : "INF";
  } else {
    return false;
  }
  return true;
}

// "1.5E20", "1E-5": one digit before the point, the exponent without sign or leading zeros.
void AppendExponentForm(std::string& out, const Decimal& d) {
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, d.count - 1);
  }
  out.push_back('E');
  int exp = d.exponent - 1;
  if (exp < 0) out.push_back('-');
  char buf[8];
  auto res = std::to_chars(buf, buf + sizeof buf, exp < 0 ? -exp : exp);
  out.append(buf, res.ptr);
}

// Shortest readable form: plain digits for magnitudes from 0.0001 up to 15 integer digits,
// the exponent form outside, so that no digit shown is a made-up zero.
void AppendGeneral(std::string& out, Decimal d) {
  RoundTo(d, kGeneralDigits);
  if (d.count == 0) {
    out.push_back('0');
    return;
  }
  if (d.exponent > kGeneralDigits || d.exponent < -3) {
    AppendExponentForm(out, d);
    return;
  }
  if (d.negative) out.push_back('-');
  if (d.exponent <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent), '0');
    out.append(d.digits, d.count);
    return;
  }
  int whole = std::min(d.exponent, d.count);
  out.append(d.digits, whole);
  out.append(static_cast<std::size_t>(d.exponent - whole), '0');
  if (d.count > d.exponent) {
    out.push_back('.');
    out.append(d.digits + d.exponent, d.count - d.exponent);
  }
}

}  // namespace

// The extended format stores the integer bit that doubles leave implicit, and has a wider
// exponent, so every double (subnormals included) becomes a normal extended value.
ExtendedBytes DoubleToExtended(double value) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  std::uint16_t sign = (bits >> 63) ? 0x8000 : 0;
  int exp = static_cast<int>((bits >> kDoubleFractionBits) & 0x7FF);
  std::uint64_t fraction = bits & ((std::uint64_t{1} << kDoubleFractionBits) - 1);
  std::uint64_t mantissa = 0;
  std::uint16_t ext_exp = 0;
  constexpr int kShift = 63 - kDoubleFractionBits;  // fraction bits move under the integer bit
  if (exp == 0x7FF) {
    ext_exp = kExtendedExponentMask;
    mantissa = kIntegerBit | (fraction << kShift);
  } else if (exp != 0) {
    ext_exp = static_cast<std::uint16_t>(exp - kDoubleBias + kExtendedBias);
    mantissa = kIntegerBit | (fraction << kShift);
  } else if (fraction != 0) {
    // A subnormal double is a normal extended: shift its top bit up to the integer bit.
    int lz = std::countl_zero(fraction);
    mantissa = fraction << lz;
    ext_exp = static_cast<std::uint16_t>(kExtendedBias + 1 - kDoubleBias - lz + kShift);
  }
  ext_exp |= sign;
  ExtendedBytes out{};
  // Little-endian: mantissa first, then sign and exponent.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(mantissa >> (8 * i));
  out[8] = static_cast<std::uint8_t>(ext_exp);
  out[9] = static_cast<std::uint8_t>(ext_exp >> 8);
  return out;
}

double ExtendedToDouble(const ExtendedBytes& bytes) {
  std::uint64_t mantissa = 0;
  for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | bytes[i];
  std::uint16_t se = static_cast<std::uint16_t>(bytes[8] | (bytes[9] << 8));
  bool negative = (se & 0x8000) != 0;
  int exp = se & kExtendedExponentMask;
  double magnitude;
  if (exp == kExtendedExponentMask) {
    magnitude = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::quiet_NaN();
  } else {
    // mantissa * 2^(exp - bias - 63); a zero exponent field is the denormal scale 1 - bias.
    // The u64-to-double step rounds to 53 bits and ldexp saturates to infinity or zero.
    int scale = (exp == 0 ? 1 : exp) - kExtendedBias - 63;
    magnitude = std::ldexp(static_cast<double>(mantissa), scale);
  }
  return negative ? -magnitude : magnitude;
}

// The significant digits and the 18 decimals both bound the rounding: whichever comes first
// decides where the one rounding step happens.
void AppendFixedNotation(std::string& out, double value) {
  if (AppendNonFinite(out, value)) return;
  Decimal d = ExactDecimal(value);
  if (d.count > 0) RoundTo(d, std::min(kFixedDigits, kFixedDecimals + d.exponent));
  if (d.count > 0 && d.exponent > kFixedDigits) {
    AppendExponentForm(out, d);
    return;
  }
  // A value that rounds to zero is written without its sign.
  if (d.negative && d.count > 0) out.push_back('-');
  if (d.exponent <= 0) {
    out.push_back('0');
  } else {
    int whole = std::min(d.exponent, d.count);
    out.append(d.digits, whole);
    out.append(static_cast<std::size_t>(d.exponent - whole), '0');
  }
  out.push_back('.');
  for (int k = 0; k < kFixedDecimals; ++k) {
    int index = d.exponent + k;
    out.push_back(index >= 0 && index < d.count ? d.digits[index] : '0');
  }
}

void AppendGeneralNotation(std::string& out, double value) {
  if (AppendNonFinite(out, value)) return;
  AppendGeneral(out, ExactDecimal(value));
}

void AppendGeneralNotation(std::string& out, std::int64_t value) {
  AppendGeneral(out, IntegerDecimal(value));
}

}  // namespace tolva
