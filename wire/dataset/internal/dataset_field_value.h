#ifndef TOLVA_WIRE_DATASET_INTERNAL_DATASET_FIELD_VALUE_H_
#define TOLVA_WIRE_DATASET_INTERNAL_DATASET_FIELD_VALUE_H_

// Conversions between a field's value as the store keeps it in a record and the text and
// Variant forms the field objects hand out (formats: wire/dataset/dataset_field.h). Internal to the
// dataset layer. Setting raises EDatabaseError for a value the field cannot hold; reading
// never fails and never reads past the field's bytes.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/calendar.h"
#include "wire/dataset/ds_base.h"
#include "wire/dataset/variant.h"

namespace tolva {

std::string StoreValueText(const DSBase& store, const FieldDescriptor& f,
                           const std::uint8_t* record);
Variant StoreValueVariant(const DSBase& store, const FieldDescriptor& f,
                          const std::uint8_t* record);

void PutStoreText(DSBase& store, const FieldDescriptor& f, std::uint8_t* record,
                  std::string_view text, std::string_view field_name);
void PutStoreVariant(DSBase& store, const FieldDescriptor& f, std::uint8_t* record,
                     const Variant& value, std::string_view field_name);

// The calendar of the store: a date is the days since 1 January 0001 plus 1; a Variant
// date-time counts days from 30 December 1899, which is store day 693594.
inline constexpr std::int64_t kVariantDayZero = kStoreDayOfUnixEpoch - kDateTimeDayOfUnixEpoch;
static_assert(kVariantDayZero == 693594);
inline constexpr double kMsPerDay = 86400000.0;
std::int64_t StoreDayFromCivil(std::int64_t year, unsigned month, unsigned day);
void CivilFromStoreDay(std::int64_t store_day, std::int64_t& year, unsigned& month, unsigned& day);

}  // namespace tolva

#endif  // TOLVA_WIRE_DATASET_INTERNAL_DATASET_FIELD_VALUE_H_
