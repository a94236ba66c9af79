#ifndef TOLVA_WIRE_PACKET_COLUMN_LEVEL_H_
#define TOLVA_WIRE_PACKET_COLUMN_LEVEL_H_

// The column structures that the packet writer and the packet reader share: the
// ColumnDescriptor a caller hands in or gets back, one ColumnLevel per level of the packet
// (level 0 is the table, each nested-table column opens one more) with the RecordList of its
// descriptors, and, once the columns are complete, each level's FieldSlot table: for every
// field of a row, which state bits it owns and which ValueCodec carries its value.
//
// None of this is thread-safe; each belongs to one writer or reader.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "wire/packet/packet_format.h"
#include "wire/packet/packet_result.h"
#include "wire/packet/value_codec.h"

namespace tolva {

// One column as callers describe it. The name is zero-terminated and at most 31 bytes.
// (Traditionally a packed 38-byte record; only the fields matter here.)
struct ColumnDescriptor {
  char name[kColumnNameSize] = {};
  std::uint32_t type = 0;        // PacketTypeWord
  std::uint16_t attributes = 0;  // FieldAttributes

  // The name up to its zero, never more than 31 bytes.
  std::string_view Name() const;
};

// A zero-filled descriptor with the first 31 bytes of `name`.
ColumnDescriptor MakeColumnDescriptor(std::string_view name, std::uint32_t type,
                                      std::uint16_t attributes = 0);

// The growable list of a level's descriptors, addressed from 1.
class RecordList {
 public:
  RecordList() = default;

  // Appends a copy; answers kOutOfMemory when no room can be had.
  PacketResult Append(const ColumnDescriptor& record);
  // Reserves room for `count` records (a hint; failure is ignored until Append).
  void Reserve(std::size_t count);
  // The record numbered `index` (1-based), or nullptr for 0 and numbers beyond the count.
  const ColumnDescriptor* At(std::size_t index) const;
  std::size_t Count() const { return records_.size(); }
  void Clear() { records_.clear(); }
  std::span<const ColumnDescriptor> Records() const { return records_; }

 private:
  std::vector<ColumnDescriptor> records_;
};

// One field of a row of a level.
struct FieldSlot {
  std::uint16_t field_number = 0;       // 1-based slot number
  std::uint16_t descriptor_number = 0;  // 1-based descriptor the slot stands for
  std::uint32_t type = 0;               // the slot's PacketTypeWord
  ValueCodec codec;
  std::uint16_t nested_level = 0;  // level opened by a class-14 slot; 0 when none
  std::uint16_t state_offset = 0;  // of the slot's state byte from the RowStatus
  std::uint8_t blank_mask = 0;
  std::uint8_t unchanged_mask = 0;
  std::uint8_t flag = 0;  // kFieldSlotFlag of the simple slots before the first complex one
};

// "No position" for the fields that hold an offset into the packet.
inline constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

struct ColumnLevel {
  std::uint16_t expected = 0;                // entries directly in this level
  std::uint16_t added = 0;                   // entries added or read so far
  std::size_t parent = 0;                    // index of the parent level (0 for level 0)
  std::uint32_t rows_left = 0;               // rows still to come in the current nested table
  std::uint32_t field_index = 0;             // fields of the current row done; 0: next is RowStatus
  std::size_t row_start = 0;                 // offset of the current row's RowStatus
  std::uint16_t position = 0;                // 1-based number of the opening column in the parent
  std::uint32_t dataset_params = 0;          // dataset parameters added (writer)
  std::size_t count_position = kNoPosition;  // nested count to fill in later (writer)
  bool has_complex_columns = false;
  bool slots_built = false;
  std::vector<FieldSlot> slots;
  RecordList descriptors;

  std::uint32_t SlotCount() const { return static_cast<std::uint32_t>(slots.size()); }
  bool Full() const { return added >= expected; }
};

// Up to kMaxLevels levels, numbered from 0 in the order they were opened.
class ColumnLevels {
 public:
  // Opens a level expecting `expected` entries, opened by the column numbered `position` of
  // level `parent`. Answers kNotApplicable, changing nothing, when 63 levels exist already.
  PacketResult OpenNestingLevel(std::uint16_t expected, std::uint16_t position, std::size_t parent,
                                std::size_t& index);
  ColumnLevel& operator[](std::size_t index) { return levels_[index]; }
  const ColumnLevel& operator[](std::size_t index) const { return levels_[index]; }
  std::size_t size() const { return levels_.size(); }
  void Clear() { levels_.clear(); }

 private:
  std::vector<ColumnLevel> levels_;
};

// A hostile packet must not make the slot tables large: no level may have more slots than
// a u16 slot number can count, and all levels together no more than that either.
inline constexpr std::size_t kMaxFieldSlots = 0xFFFF;

// The number of field slots of a level with these descriptors (arrays repeat their element's
// slots), and each descriptor's span: the slots it takes as an array element. Answers
// kInvalidFieldType for a structure that cannot be laid out (an array of 0 elements or
// without an element, an ADT whose children run past the level) and kOutOfMemory past
// kMaxFieldSlots.
PacketResult CountFieldSlots(std::span<const ColumnDescriptor> descriptors,
                             std::vector<std::uint32_t>& spans, std::size_t& slot_count);

// Fills `slots` with the slot table of a level (numbers and types; no codecs, masks or
// nested levels yet). Fails as CountFieldSlots does.
PacketResult BuildFieldSlots(std::span<const ColumnDescriptor> descriptors,
                             std::vector<FieldSlot>& slots);

// Builds the slot tables of every level: slots, state masks, codecs, flags and nested
// levels. Answers the first failure: kInvalidFieldType for a type no codec fits or a
// nested-table slot without its level, the CountFieldSlots failures. Levels built before a
// failure keep their tables; a later call starts again from scratch.
PacketResult BuildColumnTables(ColumnLevels& levels);

// Called after a field was written or read at level `current`: while that level's row is
// complete, starts its next row; the last row of a nested table returns to the parent level,
// whose nested-table field is then done. Answers true when a top-level row was completed
// (`current` is then 0). The row counters of nested levels (rows_left) go down by one per
// completed row.
inline bool CompleteRows(ColumnLevels& levels, std::size_t& current) {
  for (;;) {
    ColumnLevel& level = levels[current];
    if (level.field_index <= level.SlotCount()) return false;
    level.field_index = 0;
    if (current == 0) return true;
    if (--level.rows_left != 0) return false;
    current = level.parent;
  }
}

// Called when the current field of level `current` is done: counts it, then enters the
// nested level `nested_level` with `nested_rows` rows to come when both are non-zero, and
// otherwise runs CompleteRows (whose answer it gives).
inline bool FinishField(ColumnLevels& levels, std::size_t& current, std::size_t nested_level,
                        std::uint32_t nested_rows) {
  ++levels[current].field_index;
  if (nested_level != 0 && nested_rows != 0) {
    ColumnLevel& nested = levels[nested_level];
    nested.rows_left = nested_rows;
    nested.field_index = 0;
    current = nested_level;
    return false;
  }
  return CompleteRows(levels, current);
}

}  // namespace tolva

#endif  // TOLVA_WIRE_PACKET_COLUMN_LEVEL_H_
