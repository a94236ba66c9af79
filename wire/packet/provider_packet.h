#ifndef TOLVA_WIRE_PACKET_PROVIDER_PACKET_H_
#define TOLVA_WIRE_PACKET_PROVIDER_PACKET_H_

// The provider packet builder: a dataset (wire/packet/provider_dataset.h) becomes one data packet,
// its columns with their type words, attributes and parameters, its dataset parameters, and
// its rows, with nested and detail datasets as nested tables.
//
// Record forms that FieldData delivers, by field type:
//   ftSmallint, ftWord: 2-byte integer; ftInteger, ftAutoInc: 4; ftLargeint: 8;
//   ftBoolean: 2 bytes, 0 false; ftFloat, ftCurrency: IEEE double;
//   ftBCD, ftFMTBcd: the 34-byte decimal record (its first 18 bytes are written);
//   ftDate: i32 day number (1 January 0001 is day 1); ftTime: i32 milliseconds;
//   ftDateTime: double, day number * 86,400,000 + milliseconds; ftTimeStamp: 16 bytes;
//   ftBytes: `size` bytes; strings, memos, ftVarBytes and blobs: their bytes;
//   ftWideString and ftWideMemo: UTF-16LE code units.
// A string is cut at its first NUL, a wide string at its first NUL character, an 8-bit memo
// at its first NUL (a wide memo and a blob are not cut); an empty blob or memo travels as
// null, an empty string as a value of length 0.
//
// What the packet holds:
//   columns    one per field, sub-field and array element (once per array), in field order,
//              then one per detail dataset; an ftDataSet or ftReference field and a detail
//              dataset open a nested level with the columns of their dataset.
//   column     "FIELDNAME" (names of 32 characters or more), "SERVER_CALC" (calculated
//   params     fields), "PROVFLAGS" (flags other than pfInUpdate + pfInWhere), "ORIGIN",
//              "WIDTH", "DECIMALS", "MINVALUE"/"MAXVALUE", "SUBTYPE", "TYPENAME" (object
//              fields), "FIELDPROPS" (with poIncFieldProps).
//   dataset    per level: "READONLY", "DISABLE_EDITS", "DISABLE_INSERTS", "DISABLE_DELETES",
//   params     "NO_RESET_CALL" (by the options), "BDERECORD_X"/"BDEDEFAULT_X"/"BDEDOMAIN_X"
//              (constraints), "DEFAULT_ORDER", "PRIMARY_KEY", "UNIQUE_KEY",
//              "MD_FIELDLINKS", "MD_SEMANTICS", then the dataset's and the provider's own.
//   rows       every record from the current one (at most `count`), each RowStatus 0 and one
//              value per field slot; nested rows inside their parent's field.
//
// A builder object is not thread-safe; distinct builders on distinct datasets may run at
// the same time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "wire/packet/packet_array.h"
#include "wire/packet/packet_result.h"
#include "wire/packet/provider_dataset.h"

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

// TProviderOptions, one bit each. The builder reads bits 0 to 5, 7 to 10 and 14.
inline constexpr std::uint16_t poFetchBlobsOnDemand = 1u << 0;  // blobs as their size only
inline constexpr std::uint16_t poFetchDetailsOnDemand = 1u << 1;  // nested rows left out
inline constexpr std::uint16_t poIncFieldProps = 1u << 2;       // "FIELDPROPS"
inline constexpr std::uint16_t poCascadeDeletes = 1u << 3;      // "MD_SEMANTICS" 1
inline constexpr std::uint16_t poCascadeUpdates = 1u << 4;      // "MD_SEMANTICS" 2
inline constexpr std::uint16_t poReadOnly = 1u << 5;            // "READONLY"
inline constexpr std::uint16_t poAllowMultiRecordUpdates = 1u << 6;
inline constexpr std::uint16_t poDisableInserts = 1u << 7;      // "DISABLE_INSERTS"
inline constexpr std::uint16_t poDisableEdits = 1u << 8;        // "DISABLE_EDITS"
inline constexpr std::uint16_t poDisableDeletes = 1u << 9;      // "DISABLE_DELETES"
inline constexpr std::uint16_t poNoReset = 1u << 10;            // "NO_RESET_CALL"
inline constexpr std::uint16_t poAutoRefresh = 1u << 11;
inline constexpr std::uint16_t poPropogateChanges = 1u << 12;
inline constexpr std::uint16_t poAllowCommandText = 1u << 13;
inline constexpr std::uint16_t poRetainServerOrder = 1u << 14;  // no "DEFAULT_ORDER"
inline constexpr std::uint16_t poUseQuoteChar = 1u << 15;

// The packet builder of a dataset provider. It keeps the column tree of the last packet
// with metadata, so that later calls without metadata can write rows-only packets of the
// same columns.
class TDataPacketWriter {
 public:
  TDataPacketWriter();
  ~TDataPacketWriter();
  TDataPacketWriter(const TDataPacketWriter&) = delete;
  TDataPacketWriter& operator=(const TDataPacketWriter&) = delete;

  // The provider's Options and Constraints, and its OnGetDataSetProperties event, whose
  // parameters follow the dataset's own on every level.
  std::uint16_t options = poUseQuoteChar;
  bool send_constraints = true;
  std::function<std::vector<TPacketAttribute>(ProviderDataset&)> on_get_dataset_properties;

  // Builds one packet of `dataset`: with `metadata`, a full packet (version 1, or 3 with
  // poFetchBlobsOnDemand) over a column tree built afresh; without, a rows-only packet of
  // the columns of the last full build (the first call builds the tree and discards that
  // packet). Rows start at the dataset's current record; `count` (-1 for all) limits them
  // and receives the number written. After the last counted row the dataset stays on it.
  //
  // Raises EDSWriter: "Field '%s' is of an unknown type" (a field of a type that has no
  // packet form, before anything is written), "Field '%s' not found" (a key or index field
  // the dataset does not know), "Value cannot be stored in an optional parameter", the
  // preparation failures of constraints, "Array elements of type %s are not supported", and
  // any packet writer failure with its code; passes on what the dataset raises. A failure
  // abandons the packet under way.
  PacketArray BuildDataPacket(ProviderDataset& dataset, std::int32_t& count, bool metadata = true);

  // Closes every detail dataset of the column tree that the builder opened or that is open,
  // at any depth.
  void CloseDetails();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The packet of a query result as the server's provider builds it: default options, metadata,
// all records from the current one when `count` is -1, else at most `count`.
// `rows_written`, when given, receives the number of rows.
PacketArray BuildProviderPacket(ProviderDataset& dataset, std::int32_t count = -1,
                                std::int32_t* rows_written = nullptr);

}  // namespace tolva

#endif  // TOLVA_WIRE_PACKET_PROVIDER_PACKET_H_
