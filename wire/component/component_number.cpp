#include "wire/component/component_number.h"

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

// Digits that print a binary float exactly: m × 2^e has at most 20 digits in m and, below
// the point, one digit per power of two, of which the leading zeros do not count. The
// smallest double 2^-1074 has 751 significant digits, the smallest extended 2^-16445 has
// 11,495; asking to_chars for that many makes it print the value exactly, so the rounding
// below rounds the true value once and never a pre-rounded one.
template <typename Float>
inline constexpr int kExactPrecision = std::numeric_limits<Float>::digits == 64 ? 11520 : 767;

// A value as 0.d1d2d3... times 10^exponent; no digits means zero.
struct Decimal {
  std::string digits;
  int exponent = 0;
  bool negative = false;

  int count() const { return static_cast<int>(digits.size()); }
};

void StripTrailingZeros(Decimal& d) {
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.exponent = 0;
}

template <typename Float>
Decimal ExactDecimal(Float value) {
  Decimal d;
  d.negative = std::signbit(value);
  if (value == 0) return d;
  std::string buf(kExactPrecision<Float> + 32, '\0');
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value),
                           std::chars_format::scientific, kExactPrecision<Float>);
  // "d.ddd...e[+-]xx"
  const char* e = std::find(buf.data(), res.ptr, 'e');
  d.digits.reserve(static_cast<std::size_t>(e - buf.data()));
  d.digits.push_back(buf[0]);
  d.digits.append(buf.data() + 2, static_cast<std::size_t>(e - (buf.data() + 2)));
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
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude);
  d.digits.assign(buf, res.ptr);
  d.exponent = d.count();
  StripTrailingZeros(d);
  return d;
}

// Keeps `keep` significant digits, rounding half away from zero as decimal arithmetic does.
void RoundTo(Decimal& d, int keep) {
  if (keep >= d.count()) return;
  if (keep < 0) {
    d.digits.clear();
    d.exponent = 0;
    return;
  }
  bool up = d.digits[keep] >= '5';
  d.digits.resize(static_cast<std::size_t>(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') --i;
    if (i < 0) {
      d.digits = "1";
      ++d.exponent;
    } else {
      ++d.digits[i];
      d.digits.resize(static_cast<std::size_t>(i + 1));
    }
  }
  StripTrailingZeros(d);
}

template <typename Float>
bool AppendNonFinite(std::string& out, Float value) {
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
  if (d.count() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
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
  if (d.digits.empty()) {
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
    out.append(d.digits);
    return;
  }
  int whole = std::min(d.exponent, d.count());
  out.append(d.digits, 0, static_cast<std::size_t>(whole));
  out.append(static_cast<std::size_t>(d.exponent - whole), '0');
  if (d.count() > d.exponent) {
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(d.exponent));
  }
}

// The significant digits and the 18 decimals both bound the rounding: whichever comes first
// decides where the one rounding step happens.
template <typename Float>
void AppendFixed(std::string& out, Float value) {
  if (AppendNonFinite(out, value)) return;
  Decimal d = ExactDecimal(value);
  if (!d.digits.empty()) RoundTo(d, std::min(kFixedDigits, kFixedDecimals + d.exponent));
  if (!d.digits.empty() && d.exponent > kFixedDigits) {
    AppendExponentForm(out, d);
    return;
  }
  // A value that rounds to zero is written without its sign.
  if (d.negative && !d.digits.empty()) out.push_back('-');
  if (d.exponent <= 0) {
    out.push_back('0');
  } else {
    int whole = std::min(d.exponent, d.count());
    out.append(d.digits, 0, static_cast<std::size_t>(whole));
    out.append(static_cast<std::size_t>(d.exponent - whole), '0');
  }
  out.push_back('.');
  for (int k = 0; k < kFixedDecimals; ++k) {
    int index = d.exponent + k;
    out.push_back(index >= 0 && index < d.count() ? d.digits[index] : '0');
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

namespace {

// mantissa × 2^(exponent - bias - 63); a zero exponent field is the denormal scale 1 - bias.
// For long double on an x87 host every step is exact; for double the u64-to-double step
// rounds to 53 bits and ldexp saturates to infinity or zero.
template <typename Float>
Float DecodeExtended(const ExtendedBytes& bytes) {
  std::uint64_t mantissa = 0;
  for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | bytes[i];
  std::uint16_t se = static_cast<std::uint16_t>(bytes[8] | (bytes[9] << 8));
  bool negative = (se & 0x8000) != 0;
  int exp = se & kExtendedExponentMask;
  Float magnitude;
  if (exp == kExtendedExponentMask) {
    magnitude = (mantissa << 1) == 0 ? std::numeric_limits<Float>::infinity()
                                     : std::numeric_limits<Float>::quiet_NaN();
  } else {
    int scale = (exp == 0 ? 1 : exp) - kExtendedBias - 63;
    magnitude = std::ldexp(static_cast<Float>(mantissa), scale);
  }
  return negative ? -magnitude : magnitude;
}

// The inverse for a long double of the x87 format, built from its value rather than its
// memory layout.
ExtendedBytes EncodeExtended(long double value) {
  std::uint16_t se = std::signbit(value) ? 0x8000 : 0;
  std::uint64_t mantissa = 0;
  const long double magnitude = std::fabs(value);
  if (std::isnan(value)) {
    se |= kExtendedExponentMask;
    mantissa = kIntegerBit | (kIntegerBit >> 1);  // the quiet NaN
  } else if (std::isinf(value)) {
    se |= kExtendedExponentMask;
    mantissa = kIntegerBit;
  } else if (magnitude != 0) {
    int e = 0;
    const long double fraction = std::frexp(magnitude, &e);  // magnitude = fraction × 2^e
    const int biased = e - 1 + kExtendedBias;
    if (biased >= 1) {
      se |= static_cast<std::uint16_t>(biased);
      mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
    } else {
      mantissa = static_cast<std::uint64_t>(std::ldexp(magnitude, kExtendedBias - 1 + 63));
    }
  }
  ExtendedBytes out{};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(mantissa >> (8 * i));
  out[8] = static_cast<std::uint8_t>(se);
  out[9] = static_cast<std::uint8_t>(se >> 8);
  return out;
}

template <typename Float>
bool ParseFloat(std::string_view text, Float& value) {
  // from_chars never consults the locale, so "." is the separator on every thread.
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && res.ec == std::errc() && res.ptr == text.data() + text.size() &&
         std::isfinite(value);
}

}  // namespace

ExtendedBytes IntegerToExtended(std::int64_t value) {
  ExtendedBytes out{};
  if (value == 0) return out;
  // The magnitude of INT64_MIN does not fit an int64, so go through the unsigned form.
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const int lz = std::countl_zero(magnitude);
  const std::uint64_t mantissa = magnitude << lz;  // the top bit is the integer bit
  const auto se = static_cast<std::uint16_t>((kExtendedBias + 63 - lz) | (value < 0 ? 0x8000 : 0));
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(mantissa >> (8 * i));
  out[8] = static_cast<std::uint8_t>(se);
  out[9] = static_cast<std::uint8_t>(se >> 8);
  return out;
}

bool IsFiniteExtended(const ExtendedBytes& bytes) {
  return ((bytes[8] | (bytes[9] << 8)) & kExtendedExponentMask) != kExtendedExponentMask;
}

double ExtendedToDouble(const ExtendedBytes& bytes) { return DecodeExtended<double>(bytes); }

void AppendFixedNotation(std::string& out, double value) { AppendFixed(out, value); }

void AppendExtendedFixedNotation(std::string& out, const ExtendedBytes& bytes) {
  if constexpr (kLongDoubleIsExtended) {
    AppendFixed(out, DecodeExtended<long double>(bytes));
  } else {
    AppendFixed(out, ExtendedToDouble(bytes));
  }
}

bool ParseExtended(std::string_view text, ExtendedBytes& out) {
  if constexpr (kLongDoubleIsExtended) {
    long double value = 0;
    if (!ParseFloat(text, value)) return false;
    out = EncodeExtended(value);
  } else {
    double value = 0;
    if (!ParseFloat(text, value)) return false;
    out = DoubleToExtended(value);
  }
  return true;
}

void AppendGeneralNotation(std::string& out, double value) {
  if (AppendNonFinite(out, value)) return;
  AppendGeneral(out, ExactDecimal(value));
}

void AppendGeneralNotation(std::string& out, std::int64_t value) {
  AppendGeneral(out, IntegerDecimal(value));
}

}  // namespace tolva

