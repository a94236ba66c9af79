// Setting a field's value in an edit buffer from text or a Variant.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/ascii.h"
#include "wire/component/code_page.h"
#include "wire/dataset/dataset_field.h"
#include "wire/dataset/internal/dataset_field_value.h"

namespace tolva {
namespace {

// Copies the bytes of v to p with memcpy, so p needs no alignment for T. Every value slot in a
// record sits at an arbitrary f.offset.
template <typename T>
void Store(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// Every parse failure raises EDatabaseError and quotes the caller's untrimmed text, e.g. "' 12x'
// is not a valid integer value".
[[noreturn]] void Invalid(std::string_view text, std::string_view what) {
  throw EDatabaseError("'" + std::string(text) + "' is not a valid " + std::string(what));
}

// PutRanged passes the parsed value and the bounds of the target type, e.g. 70000 for an int16
// field ends "The allowed range is -32768 to 32767".
[[noreturn]] void OutOfRange(std::int64_t v, std::string_view field_name, std::int64_t lo,
                             std::int64_t hi) {
  throw EDatabaseError(std::to_string(v) + " is not a valid value for field '" +
                       std::string(field_name) + "'. The allowed range is " + std::to_string(lo) +
                       " to " + std::to_string(hi));
}

// After trimming, one leading '+' is stepped over because from_chars takes only '-'. from_chars
// must then consume every remaining byte. " 12 " gives 12, while "12x" and "" are refused. A value
// beyond int64 fails with result_out_of_range.
std::int64_t ParseInteger(std::string_view text) {
  const std::string_view t = TrimControlsAndSpaces(text);
  std::int64_t v = 0;
  const char* begin = t.data() + (!t.empty() && t.front() == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(begin, t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) Invalid(text, "integer value");
  return v;
}

// Follows the rules of ParseInteger. from_chars also reads "inf" and "nan", so the isfinite test
// is what refuses them. Overflow fails through ec.
double ParseFloat(std::string_view text) {
  const std::string_view t = TrimControlsAndSpaces(text);
  double v = 0;
  const char* begin = t.data() + (!t.empty() && t.front() == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(begin, t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) {
    Invalid(text, "floating point value");
  }
  return v;
}

// "YYYY-MM-DD", "HH:MM:SS[.zzz]" or both separated by one blank; parts may be missing
// according to `need_date` / `need_time`. Answers the store day and milliseconds of day.
void ParseDateTime(std::string_view text, bool want_date, bool want_time, std::int64_t& day,
                   std::int64_t& ms) {
  const std::string_view t = TrimControlsAndSpaces(text);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, z = 0;
  // sscanf needs a NUL-terminated string and the trimmed view has none, so the text is copied.
  std::string buffer(t);
  int used = 0;
  day = 0;
  ms = 0;
  const char* p = buffer.c_str();
  bool have_date = false;
  // %n stores how many characters the date used, so p can go on after it. %n is not counted in the
  // result, so 3 means all three numbers were read.
  if (want_date && std::sscanf(p, "%d-%d-%d%n", &y, &mo, &d, &used) == 3) {
    if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31) Invalid(text, "date");
    day = StoreDayFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    std::int64_t cy;
    unsigned cm, cd;
    // Field ranges alone let 2023-02-30 through. A day the month lacks comes back from the round
    // trip as a different day of the month, so it is refused here.
    CivilFromStoreDay(day, cy, cm, cd);
    if (cd != static_cast<unsigned>(d)) Invalid(text, "date");
    p += used;
    have_date = true;
    while (*p == ' ' || *p == 'T') ++p;
  }
  // Whatever follows the date, or the whole text when no date was read, must be a time.
  if (*p != '\0') {
    // A date-only field refuses any text after the date.
    if (!want_time) Invalid(text, "date");
    used = 0;
    const int n = std::sscanf(p, "%d:%d:%d%n", &h, &mi, &s, &used);
    if (n != 3) Invalid(text, "time");
    p += used;
    if (*p == '.') {
      int zused = 0;
      if (std::sscanf(p + 1, "%3d%n", &z, &zused) != 1) Invalid(text, "time");
      // A fraction shorter than three digits is scaled to milliseconds: ".5" reads 5 with zused 1
      // and becomes 500, and ".05" reads 5 with zused 2 and becomes 50.
      for (int i = zused; i < 3; ++i) z *= 10;
      p += 1 + zused;
      while (*p >= '0' && *p <= '9') ++p;  // finer fractions are dropped
    }
    // Text left after the time, or a part out of range (e.g. second 60), is refused.
    if (*p != '\0' || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) {
      Invalid(text, "time");
    }
    // For example, 13:45:30.250 gives ((13*60+45)*60+30)*1000+250 = 49530250.
    ms = ((h * 60LL + mi) * 60 + s) * 1000 + z;
  } else if (!have_date) {
    // Reached by an empty or all-blank text: no date was read and nothing is left.
    Invalid(text, want_date ? "date" : "time");
  }
  // A field that needs a date refuses a time alone, e.g. "10:00:00" for a date-time field.
  if (want_date && !have_date) Invalid(text, "date");
}

// Writes the value as byte 0 = precision, byte 1 = number of fraction places with 0x80 as the
// minus sign, then the digits packed two per byte, high nibble first.
void PutBcd(const FieldDescriptor& f, std::uint8_t* v, std::string_view text) {
  std::string_view t = TrimControlsAndSpaces(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  const std::size_t dot = t.find('.');
  std::string whole(t.substr(0, dot));
  std::string fraction(dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1));
  auto all_digits = [](const std::string& s) {
    return s.find_first_not_of("0123456789") == std::string::npos;
  };
  // Requires at least one digit and only digits on each side of the dot. "-.5" passes, while ".",
  // "1e3" and "1,5" are refused.
  if ((whole.empty() && fraction.empty()) || !all_digits(whole) || !all_digits(fraction)) {
    Invalid(text, "BCD value");
  }
  // Two header bytes, then two digits per byte: a length of 10 gives room 16.
  const unsigned room = (f.length - 2) * 2;
  // At most 64 digits: the precision is kept in one byte of the value.
  constexpr unsigned kMaxBcdDigits = 64;
  // The precision is units1 when set, else the room, and never more than the room or 64. The
  // number of fraction places comes from units2, capped at the precision.
  const unsigned precision =
      std::min(f.units1 != 0 ? std::min(f.units1, room) : room, kMaxBcdDigits);
  const unsigned places = std::min(f.units2, precision);
  // Fraction digits are padded or truncated, never rounded: "1.239" with 2 places keeps "23".
  fraction.resize(places, '0');  // extra fraction digits are cut off
  const std::size_t first = whole.find_first_not_of('0');
  // Leading zeros are dropped so they do not count against the integer digits. "000" becomes ""
  // and stores as zero.
  whole = first == std::string::npos ? "" : whole.substr(first);
  if (whole.size() > precision - places) Invalid(text, "BCD value");
  // Example with precision 5, places 2 and "12.3": whole "12" and fraction "30" give "01230". This
  // packs as 0x01 0x23 0x00.
  const std::string digits = std::string(precision - places - whole.size(), '0') + whole + fraction;
  // Zeroed first because the digits are ORed into their nibbles.
  std::memset(v, 0, f.length);
  v[0] = static_cast<std::uint8_t>(precision);
  v[1] = static_cast<std::uint8_t>(places | (negative ? 0x80 : 0));
  for (unsigned i = 0; i < precision; ++i) {
    const auto d = static_cast<std::uint8_t>(digits[i] - '0');
    v[2 + i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? d << 4 : d);
  }
}

template <typename T>
void PutRanged(std::uint8_t* v, std::int64_t n, std::string_view name) {
  // For uint64 the max exceeds int64, so the upper test is skipped (no int64 can pass it) and the
  // reported upper bound is clamped to the int64 max. For the smaller types both bounds are
  // checked.
  if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      (std::numeric_limits<T>::max() <= std::numeric_limits<std::int64_t>::max() &&
       n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))) {
    OutOfRange(n, name, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
               static_cast<std::int64_t>(std::min<std::uint64_t>(
                   std::numeric_limits<T>::max(), std::numeric_limits<std::int64_t>::max())));
  }
  // The range check above makes this cast keep the value.
  Store(v, static_cast<T>(n));
}

// Accepts "true"/"false" in any letter case, because |0x20 lowercases ASCII letters, so "TRUE" and
// "False" pass. Only "1" and "0" are accepted as digits.
bool ParseBoolean(std::string_view text) {
  const std::string_view t = TrimControlsAndSpaces(text);
  auto is = [&](std::string_view word) {
    if (t.size() != word.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if ((t[i] | 0x20) != word[i]) return false;
    }
    return true;
  };
  if (is("true") || t == "1") return true;
  if (is("false") || t == "0") return false;
  Invalid(text, "boolean value");
}

}  // namespace

// Each parse runs before the slot is written. A refused text therefore leaves the slot and the
// state byte at null_offset as they were. Only a completed store marks the field as holding a
// value.
void PutStoreText(DSBase& store, const FieldDescriptor& f, std::uint8_t* record,
                  std::string_view text, std::string_view name) {
  std::uint8_t* v = record + f.offset;
  switch (f.type) {
    case kStoreText: {
      // Cut to the width. A value equal to the one held keeps its slot, so that a record set
      // to what it holds stays byte for byte the same.
      const std::string_view cut = text.substr(0, f.length - 1);
      std::string_view bytes = cut;
      while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
      if (store.StoredText(v) != bytes) store.StoreText(v, bytes);
      break;
    }
    case kStoreWideText: {
      // The slot is a two-byte length in bytes followed by UTF-16 units, capped at (length-2)/2
      // units. A length of 42 holds 20 units.
      std::u16string units = AnsiToUtf16(text);
      const std::size_t n = std::min<std::size_t>(units.size(), (f.length - 2) / 2);
      std::memset(v, 0, f.length);
      Store(v, static_cast<std::uint16_t>(n * 2));
      std::memcpy(v + 2, units.data(), n * 2);
      break;
    }
    case kStoreVarBytes: {
      // The two-byte length prefix counts bytes. The text is cut to length-2 bytes.
      const std::size_t n = std::min<std::size_t>(text.size(), f.length - 2);
      std::memset(v, 0, f.length);
      Store(v, static_cast<std::uint16_t>(n));
      std::memcpy(v + 2, text.data(), n);
      break;
    }
    case kStoreBytes:
      // Fixed-size bytes are zero-padded to the full width.
      std::memset(v, 0, f.length);
      std::memcpy(v, text.data(), std::min<std::size_t>(text.size(), f.length));
      break;
    case kStoreBlob:
      // Returns early so the final line does not mark the field as holding a value.
      if (text.empty()) {
        record[f.null_offset] = kStateBlank;  // an empty blob is null
        return;
      }
      Store(v, store.AddBlob({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
      break;
    case kStoreBoolean:
      // True is stored with all 16 bits set, false as 0.
      Store<std::uint16_t>(v, ParseBoolean(text) ? 0xFFFF : 0);
      break;
    case kStoreInt16:
      PutRanged<std::int16_t>(v, ParseInteger(text), name);
      break;
    case kStoreInt32:
      PutRanged<std::int32_t>(v, ParseInteger(text), name);
      break;
    case kStoreUInt16:
      PutRanged<std::uint16_t>(v, ParseInteger(text), name);
      break;
    case kStoreUInt32:
      PutRanged<std::uint32_t>(v, ParseInteger(text), name);
      break;
    case kStoreInt64:
      // No range check is needed: ParseInteger already limits the text to int64.
      Store(v, ParseInteger(text));
      break;
    case kStoreUInt64:
      // Negative numbers are refused. Since ParseInteger stops at the int64 max, text cannot reach
      // the upper half of uint64.
      PutRanged<std::uint64_t>(v, ParseInteger(text), name);
      break;
    case kStoreFloat:
      Store(v, ParseFloat(text));
      break;
    case kStoreBcd:
    case kStoreFmtBcd:
      PutBcd(f, v, text);
      break;
    case kStoreDate:
    case kStoreTime:
    case kStoreDateTime:
    case kStoreSqlTimestamp: {
      std::int64_t day, ms;
      // Date fields read a date only, time fields a time only, and date-time and timestamp fields
      // read both.
      ParseDateTime(text, f.type != kStoreTime, f.type != kStoreDate, day, ms);
      if (f.type == kStoreDate) Store(v, static_cast<std::int32_t>(day));
      if (f.type == kStoreTime) Store(v, static_cast<std::int32_t>(ms));
      // Stored as one double: the store day times kMsPerDay plus the milliseconds of the day.
      if (f.type == kStoreDateTime)
        Store(v, static_cast<double>(day) * kMsPerDay + static_cast<double>(ms));
      if (f.type == kStoreSqlTimestamp) {
        std::int64_t y;
        unsigned m, d;
        CivilFromStoreDay(day, y, m, d);
        // Six uint16 parts (12 bytes), then the milliseconds as a uint32 at offset 12. For
        // 13:45:30.250 the time parts are 13, 45, 30 and then 250.
        const std::uint16_t parts[] = {static_cast<std::uint16_t>(y),
                                       static_cast<std::uint16_t>(m),
                                       static_cast<std::uint16_t>(d),
                                       static_cast<std::uint16_t>(ms / 3600000),
                                       static_cast<std::uint16_t>(ms / 60000 % 60),
                                       static_cast<std::uint16_t>(ms / 1000 % 60)};
        std::memcpy(v, parts, sizeof(parts));
        Store(v + 12, static_cast<std::uint32_t>(ms % 1000));
      }
      break;
    }
    default:
      throw EDatabaseError("Field '" + std::string(name) + "' cannot be modified");
  }
  record[f.null_offset] = kStateValue;
}

// Null blanks the field, and text and bytes go straight to PutStoreText. Other kinds are stored
// directly when the field type matches; otherwise they become text and are parsed as such, so the
// range and format rules of PutStoreText still apply.
void PutStoreVariant(DSBase& store, const FieldDescriptor& f, std::uint8_t* record,
                     const Variant& value, std::string_view name) {
  std::uint8_t* v = record + f.offset;
  switch (value.type()) {
    case VariantType::kNull:
      record[f.null_offset] = kStateBlank;
      return;
    case VariantType::kText:
      PutStoreText(store, f, record, value.AsText(), name);
      return;
    case VariantType::kBytes: {
      const auto& b = value.AsBytes();
      // The bytes are viewed as chars unchanged, so byte and blob fields get them as they are.
      PutStoreText(store, f, record, {reinterpret_cast<const char*>(b.data()), b.size()}, name);
      return;
    }
    case VariantType::kBoolean:
      if (f.type == kStoreBoolean) {
        Store<std::uint16_t>(v, value.AsBoolean() ? 0xFFFF : 0);
        record[f.null_offset] = kStateValue;
        return;
      }
      // A non-boolean field gets the word, e.g. a text field stores "True".
      PutStoreText(store, f, record, value.AsBoolean() ? "True" : "False", name);
      return;
    case VariantType::kInteger:
      if (f.type == kStoreFloat) {
        Store(v, static_cast<double>(value.AsInteger()));
        record[f.null_offset] = kStateValue;
        return;
      }
      // Goes through decimal text, so 70000 for an int16 field raises OutOfRange.
      PutStoreText(store, f, record, std::to_string(value.AsInteger()), name);
      return;
    case VariantType::kFloat: {
      if (f.type == kStoreFloat) {
        Store(v, value.AsFloat());
        record[f.null_offset] = kStateValue;
        return;
      }
      const bool integral = f.type == kStoreInt16 || f.type == kStoreInt32 ||
                            f.type == kStoreUInt16 || f.type == kStoreUInt32 ||
                            f.type == kStoreInt64 || f.type == kStoreUInt64;
      // Integer targets round to the nearest whole number (ties to even in the default mode), so
      // ParseInteger sees no fraction: 3.7 gives "4" and 2.5 gives "2".
      const double d = integral ? std::nearbyint(value.AsFloat()) : value.AsFloat();
      char buffer[64];
      // Fixed notation has no exponent, which PutBcd requires. When the digits do not fit in 64
      // characters, an empty text is passed on instead.
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), d, std::chars_format::fixed);
      PutStoreText(store, f, record,
                   ec == std::errc() ? std::string_view(buffer, end - buffer) : "", name);
      return;
    }
    case VariantType::kDateTime: {
      const double days = value.AsDateTime();
      // A non-finite or too distant date is refused before the floor and cast below.
      if (!std::isfinite(days) || std::fabs(days) > 3e6) Invalid("", "date");
      const double store_ms = (days + static_cast<double>(kVariantDayZero)) * kMsPerDay;
      // floor keeps the milliseconds non-negative: a store time a quarter day before the zero day
      // gives day -1 and three quarters of a day in ms.
      const auto day = static_cast<std::int64_t>(std::floor(store_ms / kMsPerDay));
      const auto ms =
          static_cast<std::int64_t>(std::llround(store_ms - static_cast<double>(day) * kMsPerDay));
      if (f.type == kStoreDate) {
        Store(v, static_cast<std::int32_t>(day));
      } else if (f.type == kStoreTime) {
        Store(v, static_cast<std::int32_t>(ms));
      } else if (f.type == kStoreDateTime) {
        Store(v, static_cast<double>(day) * kMsPerDay + static_cast<double>(ms));
      } else {
        // Text, timestamps and the rest take the date-time's text form.
        std::int64_t y;
        unsigned m, d;
        CivilFromStoreDay(day, y, m, d);
        char text[64];
        // Produces "YYYY-MM-DD HH:MM:SS.zzz", the form ParseDateTime reads, so timestamp fields
        // get their parts back through PutStoreText.
        std::snprintf(text, sizeof(text), "%04lld-%02u-%02u %02lld:%02lld:%02lld.%03lld",
                      static_cast<long long>(y), m, d, static_cast<long long>(ms / 3600000),
                      static_cast<long long>(ms / 60000 % 60),
                      static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
        PutStoreText(store, f, record, text, name);
        return;
      }
      record[f.null_offset] = kStateValue;
      return;
    }
  }
}

}  // namespace tolva
