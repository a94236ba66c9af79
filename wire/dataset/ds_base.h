#ifndef TOLVA_WIRE_DATASET_DS_BASE_H_
#define TOLVA_WIRE_DATASET_DS_BASE_H_

// DSBase: the in-memory store behind a client dataset. It holds the field table, the
// records (attribute byte, values, one state byte per field), the blobs, the change log,
// the default-order index, the stored parameters and the nested stores, and is filled from
// a data packet by AcceptDataPacket (wire/dataset/store_import.h) and written out as one by
// StreamDataPacket (wire/dataset/store_export.h).
//
// Record layout: a record is the values of all fields of the full table in field order
// (each at its descriptor's offset, `length` bytes) followed by one state byte per field.
// Record slots are numbered from 1; each slot is its attribute byte (RowStatus bits) and a
// record.
//
// The editing operations here are the small set a client dataset needs: append, insert,
// modify in place with or without change logging. With logging on, the first change of a
// loaded record copies it to a new slot marked kStatusPrior and logs a modify entry that
// points there, so the original values stay available for the change packet.
//
// Thread safety: every public operation of import and export takes `lock` (re-entrant);
// the editing operations expect their caller (the client dataset) to serialise use.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "wire/dataset/ds_base_types.h"
#include "wire/packet/packet_result.h"

namespace tolva {

class PacketSource;
class DSBase;

// A nested-dataset field's link to its nested store.
struct NestedLink {
  std::unique_ptr<DSBase> store;
  std::uint32_t field_number = 0;
  // Up to 16 (master field number, detail field number) pairs.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
};

// The records of one store take at most this much memory; beyond it appending answers
// "Insufficient memory". Rows are fixed-size slots, so a small packet of many empty rows
// of a wide table would otherwise claim far more memory than its own size.
inline constexpr std::uint64_t kMaxStoreBytes = std::uint64_t{1} << 30;

class DSBase {
 public:
  DSBase();
  ~DSBase();
  DSBase(const DSBase&) = delete;
  DSBase& operator=(const DSBase&) = delete;

  // ---- Field table --------------------------------------------------------------------

  // The full table (array elements repeated); fields[i] has field number i + 1.
  std::vector<FieldDescriptor> fields;
  // Per field of the full table: true for the repeated copies of an array's element fields,
  // which the client's form of the table leaves out.
  std::vector<bool> repeated;
  // Entries of the client's form (each array's element fields once).
  std::uint32_t client_field_count = 0;
  // Fields that carry values in a packet's rows (the rest, such as an added link field,
  // have none).
  std::uint32_t fields_read = 0;
  // Bytes of a record: all values, then one state byte per field.
  std::uint32_t record_size = 0;

  bool HasFieldTable() const { return !fields.empty(); }
  // Lays the values out (offsets, state positions, record size) from the lengths. Answers
  // kInvalidFieldType for a field length 0 (ADT and array fields excepted) or above
  // kMaxFieldLength, kInvalidParameter for a text or bytes field without width.
  PacketResult ComputeRecordLayout();
  // Drops fields, records, blobs, log, indexes, parameters and links.
  void ClearAll();

  // ---- Records ------------------------------------------------------------------------

  std::uint32_t SlotCount() const { return slot_count_; }
  std::uint8_t& Attribute(std::uint32_t r) { return slots_[SlotAt(r)]; }
  std::uint8_t Attribute(std::uint32_t r) const { return slots_[SlotAt(r)]; }
  std::uint8_t* Record(std::uint32_t r) { return &slots_[SlotAt(r) + 1]; }
  const std::uint8_t* Record(std::uint32_t r) const { return &slots_[SlotAt(r) + 1]; }
  std::uint8_t* Value(std::uint32_t r, const FieldDescriptor& f) { return Record(r) + f.offset; }
  const std::uint8_t* Value(std::uint32_t r, const FieldDescriptor& f) const {
    return Record(r) + f.offset;
  }
  std::uint8_t& State(std::uint32_t r, const FieldDescriptor& f) {
    return Record(r)[f.null_offset];
  }
  std::uint8_t State(std::uint32_t r, const FieldDescriptor& f) const {
    return Record(r)[f.null_offset];
  }

  // Reserves room for `more` slots beyond the current ones (a hint; never fails).
  void ReserveSlots(std::size_t more);
  // Appends a slot holding `record` (record_size bytes) with `attribute` and answers its
  // number, or 0 when memory fails.
  std::uint32_t AppendSlot(const std::uint8_t* record, std::uint8_t attribute);
  // Grows the slots to `count` (new ones free) and answers false when memory fails.
  bool GrowSlots(std::uint32_t count);
  // Whether record r is one a cursor shows: every record of a delta; otherwise those
  // without kStatusPrior, kStatusDeleted or kStatusFree.
  bool IsVisible(std::uint32_t r) const;

  // Inserts a new record (every field blank, the link field holding `link`) and answers
  // its number (0 when memory fails). Logged as an insert when logging is on.
  std::uint32_t InsertRecord();
  // Replaces record r with `record`. With logging on, the first change of a record that is
  // not itself an insert keeps its prior version (see above). Answers kOutOfMemory.
  PacketResult ModifyRecord(std::uint32_t r, const std::uint8_t* record);

  // ---- Blobs --------------------------------------------------------------------------

  // Stores a new blob and answers its number (from 1).
  std::uint32_t AddBlob(std::span<const std::uint8_t> bytes);
  // The blob numbered `number`, or nullptr for 0, numbers above the highest and references.
  const std::vector<std::uint8_t>* Blob(std::uint32_t number) const;

  // ---- Change log ---------------------------------------------------------------------

  std::vector<ChangeLogEntry> change_log;
  // The modify entry of record r, or nullptr.
  const ChangeLogEntry* FindModifyEntry(std::uint32_t r) const;
  // The earliest version of record r reached through the log's modify entries.
  std::uint32_t FindFirstVersion(std::uint32_t r) const;
  // The value bytes and state of field f in the previous version of record r. Answers
  // kNotApplicable (value empty) when the log holds no modify entry for r.
  PacketResult GetPreviousFieldValue(std::uint32_t r, std::uint32_t field_number,
                                     std::vector<std::uint8_t>& value, std::uint8_t& state) const;

  // ---- Default order ------------------------------------------------------------------

  std::optional<StoreIndex> default_order;
  bool default_order_defined_on_store = false;
  // The visible records in order (the store keeps load order; inserts go last).
  std::vector<std::uint32_t> order;
  // Other index definitions ("PRIMARY_KEY", "UNIQUE_KEY"); they hold no records.
  std::vector<StoreIndex> indexes;
  // Rebuilds `order` from the visible records (for this store and its nested stores).
  void RebuildIndexes();
  bool HasIndex(std::string_view name) const;

  // ---- Auto-increment, parameters, nested stores ------------------------------------

  std::uint32_t autoinc_field = 0;
  std::uint32_t autoinc_next = 1;

  std::vector<StoredParameter> parameters;

  std::vector<NestedLink> links;
  std::uint32_t link_field = 0;  // this nested store's link field number, 0 when none
  std::uint32_t next_link = 1;
  DSBase* parent = nullptr;

  // ---- Switches -----------------------------------------------------------------------

  bool delta = false;
  bool log_changes = true;         // property 0
  bool metadata_left_out = false;  // property 8
  std::uint32_t xml_mode = 0;      // property 19: 0 binary, 5 XML, 13 XML in UTF-8
  bool read_only = false;
  std::uint32_t locale = 0;
  std::uint32_t update_mode = 0;
  std::uint32_t semantic_flags = 0;
  bool disable_deletes = false;
  bool disable_inserts = false;
  bool disable_edits = false;
  // Constraint and default-expression values (kind 1 domain/record, 2 default).
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> constraints;

  // ---- Import state -------------------------------------------------------------------

  int reader_state = -1;  // -1 never loaded, 1 loading (more may come), 0 complete
  // Shared only so that this header needs no complete reader type.
  std::shared_ptr<PacketSource> reader;
  std::uint32_t visible_count = 0;

  std::recursive_mutex lock;

 private:
  std::size_t SlotAt(std::uint32_t r) const {
    return static_cast<std::size_t>(r - 1) * (record_size + 1);
  }

  std::vector<std::uint8_t> slots_;
  std::uint32_t slot_count_ = 0;
  std::vector<std::vector<std::uint8_t>> blobs_;
};

}  // namespace tolva

#endif  // TOLVA_WIRE_DATASET_DS_BASE_H_
