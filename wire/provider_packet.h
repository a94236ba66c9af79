#ifndef TOLVA_WIRE_PROVIDER_PACKET_H_
#define TOLVA_WIRE_PROVIDER_PACKET_H_

#include <cstdint>
#include <string>

#include "wire/error.h"
#include "wire/packet_array.h"
#include "wire/packet_result.h"
#include "wire/provider_dataset.h"

namespace tolva {

// A failure while a packet is built: the packet writer's error text and result code, or the
// builder's own message with code 0.
class EDSWriter : public Error {
 public:
  EDSWriter(const std::string& message, std::uint16_t code) : Error(message), code_(code) {}
  std::uint16_t code() const { return code_; }

 private:
  std::uint16_t code_;
};

// Builds the data packet of a query result as the dataset provider does with its default
// options: version 1, binary form, one column per field with its type word, attributes and
// column parameters ("FIELDNAME", "PROVFLAGS", "ORIGIN", "WIDTH", "DECIMALS", "SUBTYPE"),
// the dataset parameters "DEFAULT_ORDER" and "PRIMARY_KEY" when the dataset reports an order
// or key fields, then every record from the current one (all of them when `count` is -1,
// else at most `count`), each as RowStatus 0 and one value per field.
//
// Record forms that FieldData delivers, by field type:
//   ftSmallint, ftWord: 2-byte integer; ftInteger, ftAutoInc: 4; ftLargeint: 8;
//   ftBoolean: 2 bytes, 0 false; ftFloat, ftCurrency: IEEE double;
//   ftBCD, ftFMTBcd: the 34-byte decimal record (its first 18 bytes are written);
//   ftDate: i32 day number (1 January 0001 is day 1); ftTime: i32 milliseconds;
//   ftDateTime: double, day number * 86,400,000 + milliseconds; ftTimeStamp: 16 bytes;
//   ftBytes: `size` bytes; strings, memos, ftVarBytes and blobs: their bytes.
// A string is cut at its first NUL; an empty blob or memo travels as null.
//
// Fields of object, array, nested-dataset and other non-flat types are not supported here
// (query results have none): they raise EDSWriter "Field '<name>' is of an unknown type"
// before anything is written. Raises EDSWriter for any packet writer failure and passes on
// what the dataset raises. `rows_written`, when given, receives the number of rows.
PacketArray BuildProviderPacket(ProviderDataset& dataset, std::int32_t count = -1,
                                std::int32_t* rows_written = nullptr);

}  // namespace tolva

#endif  // TOLVA_WIRE_PROVIDER_PACKET_H_
