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
// Only the import (wire/store_import*.cpp) writes the tables directly; everything else
// reads them through the accessors and changes them through the operations below, so the
// field table, the record layout, the slots and the order stay consistent.
//
// Thread safety: the import and the export (AcceptDataPacket, ApplyDatasetAttribute,
// StreamDataPacket) hold the store's own lock; the editing operations and the accessors
// expect their caller (the client dataset) to serialise use.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/dataset/ds_base_types.h"
#include "wire/packet/packet_result.h"

namespace tolva {

class PacketSource;
class PacketArray;
class DSBase;

// A nested-dataset field's link to its nested store.
struct NestedLink {
  std::unique_ptr<DSBase> store;
  std::uint32_t field_number = 0;
  // Up to 16 (master field number, detail field number) pairs.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
};

// The records of one store, with the bytes of their texts, take at most this much memory;
// beyond it appending answers "Insufficient memory". Rows are fixed-size slots, so a small
// packet of many empty rows of a wide table would otherwise claim far more memory than its
// own size.
inline constexpr std::uint64_t kMaxStoreBytes = std::uint64_t{1} << 30;

class DSBase {
 public:
  DSBase();
  ~DSBase();
  DSBase(const DSBase&) = delete;
  DSBase& operator=(const DSBase&) = delete;

  // ---- Field table --------------------------------------------------------------------

  // The full table (array elements repeated); Fields()[i] has field number i + 1.
  const std::vector<FieldDescriptor>& Fields() const { return fields_; }
  // Whether field i (from 0) of the full table is a repeated copy of an array's element
  // fields, which the client's form of the table leaves out.
  bool IsRepeatedCopy(std::size_t i) const { return repeated_[i]; }
  // Bytes of a record: all values, then one state byte per field.
  std::uint32_t RecordSize() const { return record_size_; }
  bool HasFieldTable() const { return !fields_.empty(); }
  // Gives an empty store a flat table of `fields` (numbered from 1 in order, none of them a
  // repeated copy), lays their values out and starts the empty default order.
  void DefineFields(std::vector<FieldDescriptor> fields);
  // Makes this empty store the delta of `source`: the same field table, no change logging.
  void MakeDeltaOf(const DSBase& source);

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

  // Appends a slot holding `record` (RecordSize() bytes) with `attribute` and answers its
  // number, or 0 when memory fails. The slot joins no order. Appending may move every
  // record, so `record` is never one of this store's own (Record() of it): copy it first.
  std::uint32_t AppendSlot(const std::uint8_t* record, std::uint8_t attribute);
  // Appends a slot as AppendSlot does and, when the record is visible, puts it last in the
  // default order.
  std::uint32_t AppendRecord(const std::uint8_t* record, std::uint8_t attribute);
  // Whether record r is one a cursor shows: every record of a delta; otherwise those
  // without kStatusPrior, kStatusDeleted or kStatusFree.
  bool IsVisible(std::uint32_t r) const;

  // Inserts a new record (every field blank, the link field holding `link`) and answers
  // its number (0 when memory fails). Logged as an insert when logging is on.
  std::uint32_t InsertRecord();
  // Replaces record r with `record` (an edit buffer, never a record of this store: keeping
  // the prior version may move them all). With logging on, the first change of a record
  // that is not itself an insert keeps its prior version (see above). Answers kOutOfMemory.
  PacketResult ModifyRecord(std::uint32_t r, const std::uint8_t* record);

  // ---- Text values --------------------------------------------------------------------

  // The bytes held by the text slot at `value` (in a record or edit buffer of this store):
  // the value as written, cut to the width, without trailing zero bytes. Its text is the
  // part before the first zero (TextOfStored).
  std::string_view StoredText(const std::uint8_t* value) const;
  // Points the text slot at `value` to `bytes` (trailing zero bytes dropped). The store's text
  // bytes only grow while it holds records, so slots copied to other records stay valid.
  void StoreText(std::uint8_t* value, std::string_view bytes);
  // Whether the values of field f at `a` and `b` (records or edit buffers of this store) are
  // equal byte for byte as a full-width value would be.
  bool SameValue(const std::uint8_t* a, const std::uint8_t* b, const FieldDescriptor& f) const;
  // Whether two records of this store hold the same values and states.
  bool SameRecord(const std::uint8_t* a, const std::uint8_t* b) const;

  // ---- Blobs --------------------------------------------------------------------------

  // Stores a new blob and answers its number (from 1).
  std::uint32_t AddBlob(std::span<const std::uint8_t> bytes);
  // The blob numbered `number`, or nullptr for 0, numbers above the highest and references.
  const std::vector<std::uint8_t>* Blob(std::uint32_t number) const;

  // ---- Change log ---------------------------------------------------------------------

  const std::vector<ChangeLogEntry>& ChangeLog() const { return change_log_; }
  // Whether changes are logged; never for a delta.
  bool LogsChanges() const { return log_changes_; }
  // Turns change logging on or off (property 0); a delta store stays unlogged.
  void SetChangeLogging(bool on) { log_changes_ = on && !delta_; }
  // The modify entry of record r, or nullptr.
  const ChangeLogEntry* FindModifyEntry(std::uint32_t r) const;
  // The earliest version of record r reached through the log's modify entries.
  std::uint32_t FindFirstVersion(std::uint32_t r) const;
  // The value bytes and state of field f in the previous version of record r. Answers
  // kNotApplicable (value empty) when the log holds no modify entry for r.
  PacketResult GetPreviousFieldValue(std::uint32_t r, std::uint32_t field_number,
                                     std::vector<std::uint8_t>& value, std::uint8_t& state) const;

  // ---- Default order ------------------------------------------------------------------

  const std::optional<StoreIndex>& DefaultOrder() const { return default_order_; }
  bool DefaultOrderDefinedOnStore() const { return default_order_defined_on_store_; }
  // The visible records in order (the store keeps load order; inserts go last).
  const std::vector<std::uint32_t>& Order() const { return order_; }
  // The visible records counted by the loads and inserts.
  std::uint32_t VisibleCount() const { return visible_count_; }

  // ---- Auto-increment, parameters, nested stores ------------------------------------

  std::uint32_t AutoincField() const { return autoinc_field_; }
  std::uint32_t AutoincNext() const { return autoinc_next_; }

  const std::vector<StoredParameter>& Parameters() const { return parameters_; }
  void AddParameter(StoredParameter parameter) { parameters_.push_back(std::move(parameter)); }

  const std::vector<NestedLink>& Links() const { return links_; }
  // This nested store's link field number, 0 when none.
  std::uint32_t LinkField() const { return link_field_; }
  // The master store of a nested store, nullptr at the top.
  const DSBase* Parent() const { return parent_; }

  // ---- Switches -----------------------------------------------------------------------

  bool IsDelta() const { return delta_; }
  bool MetadataLeftOut() const { return metadata_left_out_; }  // property 8
  // Property 19: 0 binary, 5 XML, 13 XML in UTF-8.
  std::uint32_t XmlMode() const { return xml_mode_; }
  void SetXmlMode(std::uint32_t mode) { xml_mode_ = mode; }

  // ---- Import state -------------------------------------------------------------------

  // Whether a packet has been loaded (a failed first load leaves the store as new).
  bool WasLoaded() const { return reader_state_ != -1; }

 private:
  // The import fills the tables directly, and the store's operations below take the lock.
  friend class StoreImport;
  friend PacketResult AcceptDataPacket(DSBase& store,
                                       std::optional<std::span<const std::uint8_t>> packet,
                                       bool last);
  friend PacketResult ApplyDatasetAttribute(DSBase& store, std::uint32_t field_number,
                                            std::string_view name, std::uint32_t type,
                                            std::span<const std::uint8_t> value);
  friend PacketResult StreamDataPacket(DSBase& store, PacketArray& packet);

  std::size_t SlotAt(std::uint32_t r) const {
    return static_cast<std::size_t>(r - 1) * (record_size_ + 1);
  }

  // Lays the values out (offsets, state positions, record size) from the lengths. Answers
  // kInvalidFieldType for a field length 0 (ADT and array fields excepted) or above
  // kMaxFieldLength, kInvalidParameter for a text or bytes field without width.
  PacketResult ComputeRecordLayout();
  // Drops fields, records, blobs, log, indexes, parameters and links.
  void ClearAll();
  // Reserves room for `more` slots beyond the current ones (a hint; never fails).
  void ReserveSlots(std::size_t more);
  // Room for `more` bytes of texts; only a hint, like ReserveSlots.
  void ReserveTexts(std::size_t more);
  // Grows the slots to `count` (new ones free) and answers false when memory fails.
  bool GrowSlots(std::uint32_t count);
  // Rebuilds the order from the visible records (for this store and its nested stores).
  void RebuildIndexes();
  bool HasIndex(std::string_view name) const;

  std::vector<FieldDescriptor> fields_;
  std::vector<bool> repeated_;  // per field of fields_: see IsRepeatedCopy
  // Entries of the client's form (each array's element fields once).
  std::uint32_t client_field_count_ = 0;
  // Fields that carry values in a packet's rows (the rest, such as an added link field,
  // have none).
  std::uint32_t fields_read_ = 0;
  std::uint32_t record_size_ = 0;

  std::vector<std::uint8_t> slots_;
  std::uint32_t slot_count_ = 0;
  std::vector<std::vector<std::uint8_t>> blobs_;
  std::string texts_;  // the bytes of every text slot, appended

  std::vector<ChangeLogEntry> change_log_;

  std::optional<StoreIndex> default_order_;
  bool default_order_defined_on_store_ = false;
  std::vector<std::uint32_t> order_;
  // Other index definitions ("PRIMARY_KEY", "UNIQUE_KEY"); they hold no records.
  std::vector<StoreIndex> indexes_;

  std::uint32_t autoinc_field_ = 0;
  std::uint32_t autoinc_next_ = 1;

  std::vector<StoredParameter> parameters_;

  std::vector<NestedLink> links_;
  std::uint32_t link_field_ = 0;
  std::uint32_t next_link_ = 1;
  DSBase* parent_ = nullptr;

  bool delta_ = false;
  bool log_changes_ = true;         // property 0
  bool metadata_left_out_ = false;  // property 8
  std::uint32_t xml_mode_ = 0;
  bool read_only_ = false;
  std::uint32_t locale_ = 0;
  std::uint32_t update_mode_ = 0;
  std::uint32_t semantic_flags_ = 0;
  bool disable_deletes_ = false;
  bool disable_inserts_ = false;
  bool disable_edits_ = false;
  // Constraint and default-expression values (kind 1 domain/record, 2 default).
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> constraints_;

  int reader_state_ = -1;  // -1 never loaded, 1 loading (more may come), 0 complete
  // Shared only so that this header needs no complete reader type.
  std::shared_ptr<PacketSource> reader_;
  std::uint32_t visible_count_ = 0;

  // Held by the import and the export for the whole of each operation (re-entrant: the
  // import applies attributes through the locking entry points).
  std::recursive_mutex lock_;
};

}  // namespace tolva

#endif  // TOLVA_WIRE_DATASET_DS_BASE_H_
