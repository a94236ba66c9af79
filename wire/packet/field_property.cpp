/*
 * Decides which display properties a field type publishes and in which value kind, and moves
 * FieldProperty records to and from the component stream. PublishedKind is the table behind
 * PublishesDisplayProperty and NormalizeDisplayProperty. A value read with ReadFieldPropertyValue
 * takes the kind of its stream value. NormalizeDisplayProperty then checks it against the
 * published kind, turning integers into extended or currency values, and IsDefaultDisplayProperty
 * tells whether the result equals the class default and so need not be stored. WriteFieldProperty
 * writes the name, then the value in a form chosen by its kind.
 */
#include "wire/packet/field_property.h"

#include <algorithm>
#include <limits>

#include "wire/component/code_page.h"
#include "wire/component/component_stream_reader.h"
#include "wire/component/component_stream_writer.h"

namespace tolva {
namespace {

using Kind = FieldProperty::Kind;
using T = TFieldType;

// The text, date-time, integer and float families decide which type-dependent properties a field
// publishes, e.g. EditMask for text and date-time fields only.
bool IsTextType(TFieldType t) {
  return t == T::ftString || t == T::ftFixedChar || t == T::ftGuid || t == T::ftWideString ||
         t == T::ftFixedWideChar;
}

bool IsDateTimeType(TFieldType t) {
  return t == T::ftDate || t == T::ftTime || t == T::ftDateTime || t == T::ftTimeStamp;
}

bool IsIntegerFamily(TFieldType t) {
  return t == T::ftSmallint || t == T::ftInteger || t == T::ftWord || t == T::ftAutoInc;
}

bool IsFloatOrDecimal(TFieldType t) {
  return t == T::ftFloat || t == T::ftCurrency || t == T::ftBCD || t == T::ftFMTBcd;
}

// The kind a field of `type` keeps the display property `name` in, or nothing when its class
// does not publish it.
std::optional<Kind> PublishedKind(TFieldType type, std::string_view name) {
  // Every type publishes the first four names. All comparisons are exact and case-sensitive, so
  // "alignment" gives nothing.
  if (name == "Alignment") return Kind::kIdent;
  if (name == "DisplayLabel") return Kind::kString;
  if (name == "DisplayWidth") return Kind::kInteger;
  if (name == "Visible") return Kind::kBoolean;
  if (name == "EditMask" && (IsTextType(type) || IsDateTimeType(type))) return Kind::kString;
  if (name == "DisplayFormat" && (IsNumberFieldType(type) || IsDateTimeType(type))) {
    return Kind::kString;
  }
  if (name == "EditFormat" && IsNumberFieldType(type)) return Kind::kString;
  // The kind follows the type: ftSmallint gives kInteger, ftFloat kExtended, ftBCD kCurrency,
  // ftFMTBcd kString, and any other type, ftString for one, gives nothing.
  if (name == "MinValue" || name == "MaxValue") {
    if (IsIntegerFamily(type) || type == T::ftLargeint) return Kind::kInteger;
    if (type == T::ftFloat || type == T::ftCurrency) return Kind::kExtended;
    if (type == T::ftBCD) return Kind::kCurrency;
    if (type == T::ftFMTBcd) return Kind::kString;
    return std::nullopt;
  }
  // Only the lower-case name matches; "Currency" gives nothing.
  if (name == "currency" && IsFloatOrDecimal(type)) return Kind::kBoolean;
  if (name == "DisplayValues" && type == T::ftBoolean) return Kind::kString;
  return std::nullopt;
}

// These are the only idents NormalizeDisplayProperty accepts for Alignment.
constexpr std::string_view kAlignments[] = {"taLeftJustify", "taRightJustify", "taCenter"};

// The range check for integer properties of every number type except ftLargeint.
bool FitsInt32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

namespace {

// Sets the name and kind; the other members keep their defaults, so records built alike compare
// equal with operator==.
FieldProperty Named(std::string_view name, Kind kind) {
  FieldProperty p;
  p.name = name;
  p.kind = kind;
  return p;
}

}  // namespace

FieldProperty FieldProperty::String(std::string_view name, std::string_view value) {
  FieldProperty p = Named(name, Kind::kString);
  p.text = value;
  return p;
}

FieldProperty FieldProperty::Integer(std::string_view name, std::int64_t value) {
  FieldProperty p = Named(name, Kind::kInteger);
  p.integer = value;
  return p;
}

FieldProperty FieldProperty::Boolean(std::string_view name, bool value) {
  FieldProperty p = Named(name, Kind::kBoolean);
  p.boolean = value;
  return p;
}

FieldProperty FieldProperty::Ident(std::string_view name, std::string_view value) {
  FieldProperty p = Named(name, Kind::kIdent);
  p.text = value;
  return p;
}

void WriteFieldProperty(ComponentStreamWriter& w, const FieldProperty& p) {
  w.WritePropertyName(p.name);
  switch (p.kind) {
    case Kind::kString: {
      // A value with every byte below 0x80 goes out unchanged as an 8-bit string.
      const bool ascii = std::all_of(p.text.begin(), p.text.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      if (ascii) {
        w.WriteString(p.text);
        break;
      }
      // Otherwise the 8-bit text is read through the ANSI code page into UTF-16.
      const std::u16string wide = AnsiToUtf16(p.text);
      const std::string utf8 = Utf16ToUtf8(wide);
      // UTF-8 is chosen only when it is shorter than 2 bytes per UTF-16 unit. Three Thai letters
      // take 9 UTF-8 bytes against 6, so they go wide, while "ab" plus one Thai letter takes 5
      // against 6 and goes as UTF-8.
      if (utf8.size() < 2 * wide.size()) {
        w.WriteUtf8String(utf8);
      } else {
        w.WriteWideString(wide);
      }
      break;
    }
    case Kind::kInteger: w.WriteInteger(p.integer); break;
    case Kind::kBoolean: w.WriteBoolean(p.boolean); break;
    case Kind::kIdent: w.WriteIdent(p.text); break;
    case Kind::kSet:
      w.BeginSet();
      for (const std::string& e : p.elements) w.WriteSetElement(e);
      w.EndSet();
      break;
    case Kind::kExtended: w.WriteExtended(p.extended); break;
    // The currency value is written as stored, already scaled by 10000.
    case Kind::kCurrency: w.WriteCurrency(p.integer); break;
  }
}

std::optional<FieldProperty> ReadFieldPropertyValue(ComponentStreamReader& r,
                                                    std::string_view name) {
  FieldProperty p;
  p.name = name;
  // The kind is only peeked at, so the default branch returns without consuming anything.
  switch (r.PeekValueKind()) {
    case ValueKind::ValueString:
    case ValueKind::ValueLongString:
    case ValueKind::ValueWideString:
    case ValueKind::ValueUtf8String:
      p.kind = Kind::kString;
      p.text = r.ReadString();
      break;
    case ValueKind::ValueInt8:
    case ValueKind::ValueInt16:
    case ValueKind::ValueInt32:
    case ValueKind::ValueInt64:
      p.kind = Kind::kInteger;
      p.integer = r.ReadInteger();
      break;
    case ValueKind::ValueFalse:
    case ValueKind::ValueTrue:
      p.kind = Kind::kBoolean;
      p.boolean = r.ReadBoolean();
      break;
    case ValueKind::ValueIdent:
      p.kind = Kind::kIdent;
      p.text = r.ReadIdent();
      break;
    case ValueKind::ValueSet:
      p.kind = Kind::kSet;
      r.ReadSetBegin();
      // Elements are read until ReadSetElement yields an empty name.
      for (std::string_view e = r.ReadSetElement(); !e.empty(); e = r.ReadSetElement()) {
        p.elements.emplace_back(e);
      }
      break;
    case ValueKind::ValueExtended:
      // This branch consumes the value kind itself with ReadValueKind before taking the raw
      // extended bytes.
      r.ReadValueKind();
      p.kind = Kind::kExtended;
      p.extended = r.ReadExtendedBytes();
      break;
    case ValueKind::ValueDouble:
    case ValueKind::ValueSingle:
      p.kind = Kind::kExtended;
      // Double and single values are widened to the extended form, so both land in kExtended.
      p.extended = DoubleToExtended(r.ReadFloat());
      break;
    case ValueKind::ValueCurrency:
      p.kind = Kind::kCurrency;
      // The currency value is kept as read, in its scaled form.
      p.integer = r.ReadCurrency();
      break;
    default:
      return std::nullopt;
  }
  return p;
}

bool IsDisplayPropertyName(std::string_view name) {
  // A linear search over the eleven names, matching exactly and case-sensitively.
  return std::find(kDisplayPropertyNames.begin(), kDisplayPropertyNames.end(), name) !=
         kDisplayPropertyNames.end();
}

bool PublishesDisplayProperty(TFieldType type, std::string_view name) {
  return PublishedKind(type, name).has_value();
}

bool IsNumberFieldType(TFieldType t) {
  // These types default to taRightJustify in IsDefaultDisplayProperty.
  return IsIntegerFamily(t) || t == T::ftLargeint || IsFloatOrDecimal(t);
}

bool NormalizeDisplayProperty(TFieldType type, FieldProperty& p) {
  // Unpublished properties fail before their kind is checked.
  const std::optional<Kind> kind = PublishedKind(type, p.name);
  if (!kind) return false;
  switch (*kind) {
    case Kind::kIdent:
      // Alignment must already be an ident and one of the three kAlignments values.
      return p.kind == Kind::kIdent &&
             std::find(std::begin(kAlignments), std::end(kAlignments), p.text) !=
                 std::end(kAlignments);
    case Kind::kInteger:
      if (p.kind != Kind::kInteger) return false;
      // Only TLargeintField keeps 64 bits; the rest are 32-bit properties.
      return type == T::ftLargeint || FitsInt32(p.integer);
    case Kind::kExtended:
      // The integer becomes the extended value and integer is reset to 0, so the record matches
      // one read as extended.
      if (p.kind == Kind::kInteger) {
        p.kind = Kind::kExtended;
        p.extended = IntegerToExtended(p.integer);
        p.integer = 0;
        return true;
      }
      // An extended value that was read as such is kept only if it is finite.
      return p.kind == Kind::kExtended && IsFiniteExtended(p.extended);
    case Kind::kCurrency:
      if (p.kind == Kind::kInteger) {
        // An integer is the amount; the currency value holds it times 10000.
        constexpr std::int64_t kScale = 10000;
        // Bounds of max/10000 and min/10000 keep the multiplication from overflowing; an integer 5
        // becomes 50000.
        if (p.integer > std::numeric_limits<std::int64_t>::max() / kScale ||
            p.integer < std::numeric_limits<std::int64_t>::min() / kScale) {
          return false;
        }
        p.kind = Kind::kCurrency;
        p.integer *= kScale;
        return true;
      }
      // A value already in currency form is taken as it stands.
      return p.kind == Kind::kCurrency;
    default:
      // String and Boolean kinds need an exact match, so a string value for Visible is refused.
      return p.kind == *kind;
  }
}

bool IsDefaultDisplayProperty(TFieldType type, const FieldProperty& p) {
  switch (p.kind) {
    case Kind::kIdent:
      // Number fields default to right alignment, all other fields to left.
      return p.text == (IsNumberFieldType(type) ? "taRightJustify" : "taLeftJustify");
    case Kind::kString: return p.text.empty();
    case Kind::kInteger:
    case Kind::kCurrency: return p.integer == 0;
    case Kind::kExtended: return ExtendedToDouble(p.extended) == 0;
    case Kind::kBoolean:
      // Visible defaults to true, currency to true only for ftCurrency, and any other Boolean to
      // false.
      if (p.name == "Visible") return p.boolean;
      if (p.name == "currency") return p.boolean == (type == T::ftCurrency);
      return !p.boolean;
    case Kind::kSet: return p.elements.empty();
  }
  // Reached only for a kind value outside the enumerators.
  return false;
}

}  // namespace tolva
