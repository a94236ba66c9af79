/*
 * Turns one field's value in a store record into text or a Variant. Both entry points check the
 * record's null byte first, then decode the bytes at the field's offset by store type, using small
 * formatters for doubles, dates, times, SQL timestamps and BCD. Dates are store day numbers,
 * converted through the civil-date helpers shifted by kStoreDayOfUnixEpoch. StoreValueVariant
 * reuses StoreValueText for text and byte columns and FormatBcd for BCD, so both views agree on
 * those types.
 */
#include "wire/dataset/internal/dataset_field_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "wire/component/code_page.h"

namespace tolva {
namespace {

template <typename T>
T Load(const std::uint8_t* p) {
  // memcpy lets a value be read at any record offset with no alignment requirement; byte order is
  // the host's.
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

std::string FormatDouble(double v) {
  char buffer[64];
  // With no precision given, to_chars yields the shortest text that parses back to the same
  // double, e.g. 1.5 gives "1.5". A conversion failure yields the empty text.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), v);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::string FormatDate(std::int64_t store_day) {
  std::int64_t y;
  unsigned m, d;
  CivilFromStoreDay(store_day, y, m, d);
  char buffer[40];
  // %04lld pads the year but never cuts it, so year 5 prints as "0005" and a negative or
  // five-digit year prints in full.
  std::snprintf(buffer, sizeof(buffer), "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buffer;
}

std::string FormatTime(std::int64_t ms) {
  char buffer[40];
  // Hours are not reduced modulo 24, so 50584200 ms gives 14:03:04.200, and a value of a day or
  // more gives an hour of 24 or more.
  const auto h = static_cast<long long>(ms / 3600000);
  const auto n = static_cast<long long>(ms / 60000 % 60);
  const auto s = static_cast<long long>(ms / 1000 % 60);
  const auto z = static_cast<long long>(ms % 1000);
  if (z != 0) {
    std::snprintf(buffer, sizeof(buffer), "%02lld:%02lld:%02lld.%03lld", h, n, s, z);
  } else {
    std::snprintf(buffer, sizeof(buffer), "%02lld:%02lld:%02lld", h, n, s);
  }
  return buffer;
}

// A date-time keeps milliseconds counted from store day 0.
std::string FormatDateTime(double ms) {
  // NaN, infinities and magnitudes above 1e17 ms give the empty text, which keeps llround and the
  // day arithmetic within int64 range.
  if (!std::isfinite(ms) || std::fabs(ms) > 1e17) return {};
  const auto total = static_cast<std::int64_t>(std::llround(ms));
  std::int64_t day = total / 86400000;
  std::int64_t rest = total % 86400000;
  // Division truncates toward zero, so a negative total leaves a negative remainder; borrowing one
  // day keeps rest in 0 to 86399999. Example: -1 ms gives day -1, rest 86399999, which prints as
  // 23:59:59.999.
  if (rest < 0) {
    rest += 86400000;
    --day;
  }
  return FormatDate(day) + " " + FormatTime(rest);
}

std::string FormatSqlTimestamp(const std::uint8_t* v) {
  // The fields are an int16 year and five uint16 fields at offsets 0 to 10, then a uint32 fraction
  // at offset 12, of which only its value modulo 1000 is printed.
  const auto year = Load<std::int16_t>(v);
  const auto month = Load<std::uint16_t>(v + 2), day = Load<std::uint16_t>(v + 4);
  const auto hour = Load<std::uint16_t>(v + 6), minute = Load<std::uint16_t>(v + 8);
  const auto second = Load<std::uint16_t>(v + 10);
  const auto ms = Load<std::uint32_t>(v + 12);
  char buffer[80];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02u-%02u %02u:%02u:%02u", year, month, day, hour,
                minute, second);
  std::string text = buffer;
  if (ms != 0) {
    std::snprintf(buffer, sizeof(buffer), ".%03u", ms % 1000);
    text += buffer;
  }
  return text;
}

// Precision, sign and places, then one digit a nibble, high nibble first.
std::string FormatBcd(const std::uint8_t* v, std::uint32_t length) {
  // room is how many digit nibbles fit after the two header bytes; an 18-byte value gives 32.
  // Capping precision and places by room means a bad header never reads past length bytes.
  const unsigned room = length >= 2 ? (length - 2) * 2 : 0;
  const unsigned precision = std::min<unsigned>(v[0], room);
  // The low six bits of the second byte give the number of places, and its top bit gives the sign.
  const unsigned places = std::min<unsigned>(v[1] & 0x3F, precision);
  const bool negative = (v[1] & 0x80) != 0;
  std::string digits;
  for (unsigned i = 0; i < precision; ++i) {
    const std::uint8_t b = v[2 + i / 2];
    const unsigned d = (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
    // A nibble above 9 is shown as the digit 9.
    digits.push_back(static_cast<char>('0' + std::min(d, 9u)));
  }
  // Leading zeros of the whole part are dropped, leaving one zero if nothing else remains.
  // Example: precision 10, places 2, digits 0000012345 give a whole part of 123 and text 123.45.
  std::string whole = digits.substr(0, precision - places);
  const std::size_t first = whole.find_first_not_of('0');
  whole = first == std::string::npos ? "0" : whole.substr(first);
  std::string text = whole;
  if (places != 0) text += "." + digits.substr(precision - places);
  // The minus sign is added only when some digit is nonzero, so a negative zero prints without it.
  if (negative && digits.find_first_not_of('0') != std::string::npos) text.insert(0, "-");
  return text;
}

std::string BlobBytes(const DSBase& store, const std::uint8_t* v) {
  // The record holds a uint32 blob id. An id the store does not resolve gives the empty text.
  const std::vector<std::uint8_t>* blob = store.Blob(Load<std::uint32_t>(v));
  return blob == nullptr ? std::string() : std::string(blob->begin(), blob->end());
}

bool IsTextBlob(const FieldDescriptor& f) {
  return f.subtype == kSubtypeText || f.subtype == kSubtypeHMemo || f.subtype == kSubtypeWideText;
}

}  // namespace

std::int64_t StoreDayFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Store days and the civil helpers' day counts differ by kStoreDayOfUnixEpoch, applied in
  // opposite directions here and in CivilFromStoreDay.
  return DaysFromCivil(y, m, d) + kStoreDayOfUnixEpoch;
}

void CivilFromStoreDay(std::int64_t store_day, std::int64_t& year, unsigned& month, unsigned& day) {
  const CivilDate date = CivilFromDays(store_day - kStoreDayOfUnixEpoch);
  year = date.year;
  month = date.month;
  day = date.day;
}

std::string StoreValueText(const DSBase& store, const FieldDescriptor& f,
                           const std::uint8_t* record) {
  // Any null-byte state other than kStateValue gives the empty text.
  if (record[f.null_offset] != kStateValue) return {};
  const std::uint8_t* v = record + f.offset;
  switch (f.type) {
    case kStoreText:
      return std::string(TextOfStored(store.StoredText(v)));
    case kStoreWideText: {
      // The leading uint16 is a byte count. It is capped at the column length minus the two-byte
      // prefix and halved to UTF-16 units before conversion to the ANSI code page.
      const std::size_t n = std::min<std::size_t>(Load<std::uint16_t>(v), f.length - 2) / 2;
      std::u16string units(n, u'\0');
      std::memcpy(units.data(), v + 2, n * 2);
      return Utf16ToAnsi(units);
    }
    case kStoreVarBytes: {
      const std::size_t n = std::min<std::size_t>(Load<std::uint16_t>(v), f.length - 2);
      return std::string(reinterpret_cast<const char*>(v + 2), n);
    }
    case kStoreBytes:
      // Fixed bytes always give the full column length, trailing bytes included.
      return std::string(reinterpret_cast<const char*>(v), f.length);
    case kStoreBlob:
      return BlobBytes(store, v);
    case kStoreBoolean:
      // Any nonzero 16-bit value reads as True.
      return Load<std::uint16_t>(v) != 0 ? "True" : "False";
    case kStoreInt16:
      return std::to_string(Load<std::int16_t>(v));
    case kStoreInt32:
      return std::to_string(Load<std::int32_t>(v));
    case kStoreUInt16:
      return std::to_string(Load<std::uint16_t>(v));
    case kStoreUInt32:
      return std::to_string(Load<std::uint32_t>(v));
    case kStoreInt64:
      return std::to_string(Load<std::int64_t>(v));
    case kStoreUInt64:
      return std::to_string(Load<std::uint64_t>(v));
    case kStoreFloat:
      return FormatDouble(Load<double>(v));
    case kStoreBcd:
    case kStoreFmtBcd:
      return FormatBcd(v, f.length);
    case kStoreDate:
      return FormatDate(Load<std::int32_t>(v));
    case kStoreTime:
      return FormatTime(Load<std::int32_t>(v));
    case kStoreDateTime:
      return FormatDateTime(Load<double>(v));
    case kStoreSqlTimestamp:
      return FormatSqlTimestamp(v);
    default:
      return {};
  }
}

Variant StoreValueVariant(const DSBase& store, const FieldDescriptor& f,
                          const std::uint8_t* record) {
  if (record[f.null_offset] != kStateValue) return {};
  const std::uint8_t* v = record + f.offset;
  switch (f.type) {
    case kStoreText:
    case kStoreWideText:
      return Variant::Text(StoreValueText(store, f, record));
    case kStoreBlob: {
      std::string bytes = BlobBytes(store, v);
      // Text, HMemo and WideText blobs become a text Variant; every other blob subtype becomes
      // bytes.
      if (IsTextBlob(f)) return Variant::Text(std::move(bytes));
      return Variant::Bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    case kStoreVarBytes:
    case kStoreBytes: {
      std::string bytes = StoreValueText(store, f, record);
      return Variant::Bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    case kStoreBoolean:
      return Variant::Boolean(Load<std::uint16_t>(v) != 0);
    case kStoreInt16:
      return Variant::Integer(Load<std::int16_t>(v));
    case kStoreInt32:
      return Variant::Integer(Load<std::int32_t>(v));
    case kStoreUInt16:
      return Variant::Integer(Load<std::uint16_t>(v));
    case kStoreUInt32:
      return Variant::Integer(Load<std::uint32_t>(v));
    case kStoreInt64:
      return Variant::Integer(Load<std::int64_t>(v));
    case kStoreUInt64:
      // Values above the int64 maximum turn negative in this cast.
      return Variant::Integer(static_cast<std::int64_t>(Load<std::uint64_t>(v)));
    case kStoreFloat:
      return Variant::Float(Load<double>(v));
    case kStoreBcd:
    case kStoreFmtBcd: {
      const std::string text = FormatBcd(v, f.length);
      double d = 0;
      // The BCD text is parsed back into a double, so digits beyond double precision are rounded,
      // and a failed parse leaves 0.
      std::from_chars(text.data(), text.data() + text.size(), d);
      return Variant::Float(d);
    }
    case kStoreDate:
      // Store days are shifted by kVariantDayZero into the Variant's day numbering.
      return Variant::DateTime(static_cast<double>(Load<std::int32_t>(v) - kVariantDayZero));
    case kStoreTime:
      return Variant::DateTime(Load<std::int32_t>(v) / kMsPerDay);
    case kStoreDateTime:
      // Milliseconds are divided by kMsPerDay into days, then shifted by kVariantDayZero.
      return Variant::DateTime(Load<double>(v) / kMsPerDay - static_cast<double>(kVariantDayZero));
    case kStoreSqlTimestamp: {
      // The timestamp is rebuilt as a store day plus the milliseconds of the day, so it takes the
      // same Variant form as a date-time. Only the fraction modulo 1000 is counted.
      const std::int64_t day = StoreDayFromCivil(Load<std::int16_t>(v), Load<std::uint16_t>(v + 2),
                                                 Load<std::uint16_t>(v + 4));
      const double ms = Load<std::uint16_t>(v + 6) * 3600000.0 +
                        Load<std::uint16_t>(v + 8) * 60000.0 +
                        Load<std::uint16_t>(v + 10) * 1000.0 + Load<std::uint32_t>(v + 12) % 1000;
      return Variant::DateTime(static_cast<double>(day - kVariantDayZero) + ms / kMsPerDay);
    }
    default:
      return {};
  }
}

}  // namespace tolva
