#ifndef TOLVA_WIRE_PACKET_FIELD_PROPERTY_H_
#define TOLVA_WIRE_PACKET_FIELD_PROPERTY_H_

// The published properties of dataset fields as the component stream carries them: one value
// record (FieldProperty), its reading and writing, and the display properties that the field
// classes publish besides their structural ones (FieldName, Size, ...).
//
// The display properties, in the order the packet builder writes them into "FIELDPROPS":
//
//   name           published by                               kind           stored unless
//   Alignment      every field                                ident          taLeftJustify
//                                                                            (numbers: taRightJustify)
//   DisplayLabel   every field                                string         empty
//   DisplayWidth   every field                                integer        0 (not set)
//   Visible        every field                                boolean        True
//   EditMask       text, date and time fields                 string         empty
//   DisplayFormat  number, date and time fields               string         empty
//   EditFormat     number fields                              string         empty
//   MinValue,      TIntegerField family: 32-bit integer;      see left       0 (decimal text:
//   MaxValue       TLargeintField: integer; TFloatField and                  empty)
//                  TCurrencyField: extended; TBCDField:
//                  currency; TFMTBCDField: decimal text
//   currency       float and decimal fields                   boolean        False (TCurrencyField:
//                                                                            True)
//   DisplayValues  TBooleanField                              string         empty
//
// Number fields are those of ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint, ftFloat,
// ftCurrency, ftBCD and ftFMTBcd; text fields ftString, ftFixedChar, ftGuid, ftWideString and
// ftFixedWideChar; date and time fields ftDate, ftTime, ftDateTime and ftTimeStamp.
//
// Everything here is pure and thread-safe.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/component/component_number.h"
#include "wire/packet/field_type.h"

namespace tolva {

class ComponentStreamReader;
class ComponentStreamWriter;

// One published property value. The kind follows the value's kind in the stream.
struct FieldProperty {
  enum class Kind : std::uint8_t { kString, kInteger, kBoolean, kIdent, kSet, kExtended, kCurrency };
  std::string name;
  Kind kind = Kind::kString;
  std::string text;                   // kString (8-bit bytes), kIdent
  std::int64_t integer = 0;           // kInteger; kCurrency: the amount times 10000
  bool boolean = false;               // kBoolean
  ExtendedBytes extended{};           // kExtended
  std::vector<std::string> elements;  // kSet, in order

  bool operator==(const FieldProperty&) const = default;

  static FieldProperty String(std::string_view name, std::string_view value);
  static FieldProperty Integer(std::string_view name, std::int64_t value);
  static FieldProperty Boolean(std::string_view name, bool value);
  static FieldProperty Ident(std::string_view name, std::string_view value);
};

// The property's name and value. Text goes in the smallest form that keeps it: ASCII as an
// 8-bit string, anything with bytes above 127 (Thai) as a Unicode string, so that component
// text shows such characters as their code points.
void WriteFieldProperty(ComponentStreamWriter& w, const FieldProperty& property);

// The value at the reader as the property `name`, or nothing (and nothing read) when no field
// property takes a value of that kind (lists, collections, binary values, dates, Null, nil).
// Extended, double and single values come as kExtended, exactly widened.
std::optional<FieldProperty> ReadFieldPropertyValue(ComponentStreamReader& r,
                                                    std::string_view name);

// ---- Display properties -----------------------------------------------------------------

inline constexpr std::array<std::string_view, 11> kDisplayPropertyNames = {
    "Alignment",     "DisplayLabel", "DisplayWidth", "Visible",  "EditMask",      "DisplayFormat",
    "EditFormat",    "MinValue",     "MaxValue",     "currency", "DisplayValues",
};

// Whether `name` is one of the eleven display properties.
[[nodiscard]] bool IsDisplayPropertyName(std::string_view name);

// Whether a field of `type` publishes the display property `name`.
[[nodiscard]] bool PublishesDisplayProperty(TFieldType type, std::string_view name);

// Brings `property` into the kind a field of `type` keeps it in, as the component reader
// takes it: an integer is accepted for an extended or currency value (as the amount), an
// extended value must be finite. False when the field class does not publish the property,
// or the value does not fit it (a wrong kind, an integer out of range, an unknown alignment).
[[nodiscard]] bool NormalizeDisplayProperty(TFieldType type, FieldProperty& property);

// Whether a normalized display property holds the class's default, so that it is not stored.
[[nodiscard]] bool IsDefaultDisplayProperty(TFieldType type, const FieldProperty& property);

// Whether fields of `type` are number fields (right-justified by default).
[[nodiscard]] bool IsNumberFieldType(TFieldType type);

}  // namespace tolva

#endif  // TOLVA_WIRE_PACKET_FIELD_PROPERTY_H_
