#ifndef TOLVA_WIRE_DATASET_VARIANT_H_
#define TOLVA_WIRE_DATASET_VARIANT_H_

// Variant: one dataset value of any kind, as fields hand it out (TField::AsVariant) and as a
// client dataset takes and gives its whole packet (TClientDataSet::Data).
//
// Kinds: null, boolean, 64-bit integer, double, 8-bit text (bytes in the process code page,
// TIS-620 for the hospital's data, never converted), date-time and bytes.
// Date-time values are days since 30 December 1899 with the time of day as the fraction,
// the calendar every date of the dataset layer is counted in.
//
// A Variant is a plain value type: copyable, movable, not synchronised.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolva {

enum class VariantType : std::uint8_t {
  kNull,
  kBoolean,
  kInteger,
  kFloat,
  kText,
  kDateTime,
  kBytes,
};

class Variant {
 public:
  Variant() = default;  // null

  static Variant Boolean(bool value) { return Variant(std::in_place_index<1>, value); }
  static Variant Integer(std::int64_t value) { return Variant(std::in_place_index<2>, value); }
  static Variant Float(double value) { return Variant(std::in_place_index<3>, value); }
  static Variant Text(std::string value) {
    return Variant(std::in_place_index<4>, std::move(value));
  }
  static Variant DateTime(double days) {
    return Variant(std::in_place_index<5>, DateTimeValue{days});
  }
  static Variant Bytes(std::vector<std::uint8_t> value) {
    return Variant(std::in_place_index<6>, std::move(value));
  }
  static Variant Bytes(std::span<const std::uint8_t> value) {
    return Bytes(std::vector<std::uint8_t>(value.begin(), value.end()));
  }

  VariantType type() const { return static_cast<VariantType>(value_.index()); }
  bool IsNull() const { return type() == VariantType::kNull; }

  // Each accessor requires its own kind (checked by assert only); use type() first.
  bool AsBoolean() const { return std::get<1>(value_); }
  std::int64_t AsInteger() const { return std::get<2>(value_); }
  double AsFloat() const { return std::get<3>(value_); }
  const std::string& AsText() const { return std::get<4>(value_); }
  double AsDateTime() const { return std::get<5>(value_).days; }
  const std::vector<std::uint8_t>& AsBytes() const { return std::get<6>(value_); }
  // Gives the byte array up, leaving the variant null (no copy of a large packet).
  std::vector<std::uint8_t> TakeBytes();

  // Same kind and same value (bytes compared, doubles by ==).
  bool operator==(const Variant& other) const;

 private:
  struct DateTimeValue {
    double days;
    bool operator==(const DateTimeValue&) const = default;
  };
  using Holder = std::variant<std::monostate, bool, std::int64_t, double, std::string,
                              DateTimeValue, std::vector<std::uint8_t>>;
  // Built in place: moving a whole std::variant here trips a false "maybe uninitialized"
  // warning of GCC 12 under the sanitizers.
  template <std::size_t I, typename T>
  Variant(std::in_place_index_t<I> index, T&& value) : value_(index, std::forward<T>(value)) {}

  Holder value_;
};

}  // namespace tolva

#endif  // TOLVA_WIRE_DATASET_VARIANT_H_
