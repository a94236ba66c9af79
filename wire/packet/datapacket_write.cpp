#include "wire/packet/datapacket_write.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/coding.h"

namespace tolva {

namespace {

// A new packet starts with 32 KB; a growth adds at least that much and at most about 1 MB.
inline constexpr std::size_t kInitialPacketCapacity = 0x8000;
inline constexpr std::size_t kMaxGrowthStep = 1024000;  // 0xFA000
// Room made behind the metadata end before a column entry is written: far more than the
// 1 + 31 + 4 + 2 + 2 + 2 bytes of the largest entry with its two counts.
inline constexpr std::size_t kColumnEntryRoom = 139;

// The writers' growth toggle: one per process, shared by all writers, so that successive
// growths alternate between "at least 32 KB" and "at least the current size" even across
// writers working one after another. This class is its only owner and Set its only writer.
// Relaxed atomics: a race only changes how much one growth adds.
class GrowthToggle {
 public:
  // A new packet: its first growth adds at least the current size.
  static void Arm() { Set(true); }
  // The bytes one growth adds to a buffer of `capacity` asked for `request`; flips the toggle.
  static std::size_t NextGrowth(std::size_t request, std::size_t capacity) {
    if (on_.load(std::memory_order_relaxed)) {
      Set(false);
      if (request < capacity && request < kMaxGrowthStep)
        request = std::min(capacity, kMaxGrowthStep);
      return request;
    }
    Set(true);
    return std::max(request, kInitialPacketCapacity);
  }

 private:
  static void Set(bool on) { on_.store(on, std::memory_order_relaxed); }
  static inline std::atomic<bool> on_{false};
};

// Refuses lengths a value's own prefix or count cannot describe, so that what the codec
// writes always matches what a reader will measure and never reads past the caller's value.
PacketResult CheckValueLength(const ValueCodec& codec, std::uint32_t length, const void* value) {
  switch (codec.kind) {
    case CodecKind::FLDCVar8:
      return length > 0xFF ? PacketResult::kInvalidParameter : PacketResult::kOk;
    case CodecKind::FLDCVar16:
      return length > 0xFFFF ? PacketResult::kInvalidParameter : PacketResult::kOk;
    case CodecKind::FLDCRepeat: {
      if (length < 4) return PacketResult::kInvalidParameter;
      std::uint32_t count;
      std::memcpy(&count, value, 4);
      return std::uint64_t{count} * codec.element_size > length - 4
                 ? PacketResult::kInvalidParameter
                 : PacketResult::kOk;
    }
    default:
      return PacketResult::kOk;
  }
}

}  // namespace

DatapacketWrite::~DatapacketWrite() { std::free(data_); }

void DatapacketWrite::PutU16(std::size_t at, std::uint16_t v) { EncodeFixed16(data_ + at, v); }
void DatapacketWrite::PutU32(std::size_t at, std::uint32_t v) { EncodeFixed32(data_ + at, v); }
std::uint16_t DatapacketWrite::GetU16(std::size_t at) const { return DecodeFixed16(data_ + at); }

void DatapacketWrite::ClearState() {
  std::free(data_);
  data_ = nullptr;
  capacity_ = 0;
  meta_end_ = meta_tail_ = write_pos_ = 0;
  column_param_count_at_ = dataset_count_at_ = kNoPosition;
  column_count_ = columns_added_ = 0;
  level0_dataset_params_ = row_count_ = flags_ = 0;
  columns_given_at_begin_ = rows_started_ = metadata_closed_ = tables_built_ = false;
  current_level_ = 0;
  levels_.Clear();
  all_columns_.Clear();
}

PacketResult DatapacketWrite::NewPacket(std::uint16_t column_count, std::uint32_t flags) {
  std::free(data_);  // a packet begun but never taken
  capacity_ = 0;
  data_ = static_cast<std::uint8_t*>(std::malloc(kInitialPacketCapacity));
  if (data_ == nullptr) return PacketResult::kOutOfMemory;
  capacity_ = kInitialPacketCapacity;
  std::memset(data_, 0, kPacketHeaderSize);
  PutU32(kHeaderSignatureAt, kPacketSignature);
  PutU16(kHeaderMajorVersionAt, kPacketPlainVersion);
  PutU32(kHeaderSizeAt, kPacketHeaderSize);
  PutU16(kHeaderColumnCountAt, column_count);
  PutU32(kHeaderFlagsAt, flags);
  column_count_ = column_count;
  flags_ = flags;
  return PacketResult::kOk;
}

PacketResult DatapacketWrite::BeginPacket(std::uint32_t version, std::uint16_t column_count) {
  ClearState();
  if (version > kPacketMaxVersion) return PacketResult::kPacketMismatch;
  if (PacketResult r = NewPacket(column_count, kPacketHasColumns); r != PacketResult::kOk) {
    return r;
  }
  all_columns_.Reserve(column_count);
  if (PacketResult r = levels_.OpenNestingLevel(column_count, 0, 0, current_level_);
      r != PacketResult::kOk) {
    return r;
  }
  meta_end_ = meta_tail_ = write_pos_ = kPacketHeaderSize;
  return PacketResult::kOk;
}

PacketResult DatapacketWrite::BeginPacketWithColumns(std::uint32_t version,
                                                     std::uint16_t column_count,
                                                     const ColumnDescriptor* columns) {
  if (columns != nullptr) {
    ClearState();
    if (version > kPacketMaxVersion) return PacketResult::kPacketMismatch;
  }
  if (PacketResult r = NewPacket(column_count, 0); r != PacketResult::kOk) return r;
  if (columns != nullptr) {
    all_columns_.Reserve(column_count);
    if (PacketResult r = levels_.OpenNestingLevel(column_count, 0, 0, current_level_);
        r != PacketResult::kOk) {
      return r;
    }
  }
  GrowthToggle::Arm();
  write_pos_ = kPacketHeaderSize;
  columns_given_at_begin_ = true;
  if (columns != nullptr) {
    for (std::uint16_t i = 0; i < column_count; ++i) {
      if (PacketResult r = AddPacketColumn(columns[i]); r != PacketResult::kOk) return r;
    }
  }
  return PacketResult::kOk;
}

PacketResult DatapacketWrite::AddPacketColumn(const ColumnDescriptor& column) {
  // Once rows are written (or their tables built) an entry would land on top of them.
  if (data_ == nullptr || levels_.size() == 0 || rows_started_ || tables_built_) {
    return PacketResult::kNotApplicable;
  }
  if (columns_added_ > column_count_) return PacketResult::kNotApplicable;
  const std::size_t name_length = ::strnlen(column.name, kColumnNameSize);
  if (name_length == kColumnNameSize) return PacketResult::kInvalidParameter;
  const std::string_view name(column.name, name_length);
  // An empty name would give a length byte of 0, which every reader refuses.
  if (name.empty() || name == kRowStateName) return PacketResult::kNotApplicable;

  // The column belongs to the innermost level that still expects columns.
  std::size_t li = current_level_;
  while (levels_[li].Full()) {
    if (li == 0) return PacketResult::kNotApplicable;
    li = levels_[li].parent;
  }
  current_level_ = li;
  if (PacketResult r = levels_[li].descriptors.Append(column); r != PacketResult::kOk) return r;
  const std::uint16_t position = ++levels_[li].added;

  // Every entry is followed by a provisional u16 0: the level's dataset count should this be
  // its last entry. The next entry, parameter or nested column overwrites it; the last one
  // stays. So the metadata is complete after every call, and nothing needs patching later.
  if (!columns_given_at_begin_) {
    if (PacketResult r = EnsureRoom(meta_end_, kColumnEntryRoom); r != PacketResult::kOk) {
      return r;
    }
    std::size_t p = meta_end_;
    data_[p++] = static_cast<std::uint8_t>(name_length);
    std::memcpy(data_ + p, name.data(), name_length);
    p += name_length;
    PutU32(p, column.type);
    PutU16(p + 4, column.attributes);
    PutU16(p + 6, 0);  // this column's parameter count
    PutU16(p + 8, 0);  // the level's provisional dataset count, overwritten by what follows
    column_param_count_at_ = p + 6;
    dataset_count_at_ = meta_end_ = p + 8;
    meta_tail_ = write_pos_ = p + 10;
  }

  const std::uint32_t cls = TypeClass(column.type);
  if (cls > kClassLastValid) return PacketResult::kNotApplicable;
  if (cls >= kClassFirstObject) PutU16(kHeaderMajorVersionAt, kPacketObjectVersion);
  if (cls == kClassNested) {
    const std::uint32_t b = TypeSize(column.type);
    // The nested columns are part of this level's count; they must fit what is left of it.
    if (b > std::uint32_t{levels_[li].expected} - position) return PacketResult::kNotApplicable;
    std::size_t nested = 0;
    if (PacketResult r =
            levels_.OpenNestingLevel(static_cast<std::uint16_t>(b), position, li, nested);
        r != PacketResult::kOk) {
      return r;
    }
    levels_[li].expected = static_cast<std::uint16_t>(levels_[li].expected - b);
    current_level_ = nested;
  }
  if (PacketResult r = all_columns_.Append(column); r != PacketResult::kOk) return r;
  ++columns_added_;
  return PacketResult::kOk;
}

PacketResult DatapacketWrite::AddPacketAttribute(int area, const char* name, std::uint32_t type,
                                                 std::uint32_t length, const void* value) {
  // A parameter needs metadata to live in: not before the first column, not in a rows-only
  // packet, and not once rows are being written or level 0's list was closed, where it
  // would land on top of row bytes or outside the count that announces it.
  if (data_ == nullptr || columns_added_ == 0 || columns_given_at_begin_ || rows_started_ ||
      row_count_ > 0 || metadata_closed_) {
    return PacketResult::kNotApplicable;
  }

  if (value == nullptr) {
    // Closing call: a u16 0 ends the level's dataset list. It always goes at the end of the
    // metadata, so that the parent's count position never points into the nested level.
    const std::size_t place = meta_tail_;
    if (PacketResult r = EnsureRoom(place, 2); r != PacketResult::kOk) return r;
    PutU16(place, 0);
    dataset_count_at_ = meta_end_ = place;
    if (current_level_ != 0) {
      meta_tail_ = place + 2;
    } else {
      metadata_closed_ = true;  // level 0's count is already in place; nothing is added
    }
    write_pos_ = meta_tail_;
    current_level_ = levels_[current_level_].parent;
    return PacketResult::kOk;
  }

  ValueCodec codec;
  if (PacketResult r = CreateValueCodec(type, codec); r != PacketResult::kOk) return r;
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  if (codec.IsPrefixed()) {
    // The caller's value carries a prefix of its own; the codec writes a fresh one.
    if (length < codec.size) return PacketResult::kInvalidParameter;
    bytes += codec.size;
    length -= codec.size;
  }
  if (PacketResult r = CheckValueLength(codec, length, bytes); r != PacketResult::kOk) return r;

  const std::size_t name_length = name == nullptr ? 0 : (std::strlen(name) & 0xFF);
  const std::size_t place = area == 0 ? meta_end_ : meta_tail_;
  const std::size_t entry = 1 + name_length + 4 + codec.WireSize(length, bytes);
  if (PacketResult r = EnsureRoom(place, entry + 2); r != PacketResult::kOk) return r;
  std::size_t p = place;
  data_[p++] = static_cast<std::uint8_t>(name_length);
  if (name_length != 0) std::memcpy(data_ + p, name, name_length);
  p += name_length;
  PutU32(p, type);
  p = static_cast<std::size_t>(codec.WriteValue(data_ + p + 4, bytes, length) - data_);

  // A column parameter moves the provisional count behind itself; a dataset parameter goes
  // behind that count and raises it.
  if (area == 0) {
    PutU16(p, 0);  // the new provisional dataset count
    dataset_count_at_ = meta_end_ = p;
    meta_tail_ = write_pos_ = p + 2;
    PutU16(column_param_count_at_, static_cast<std::uint16_t>(GetU16(column_param_count_at_) + 1));
  } else {
    ++levels_[current_level_].dataset_params;
    meta_tail_ = write_pos_ = meta_end_ = p;
    PutU16(dataset_count_at_, static_cast<std::uint16_t>(GetU16(dataset_count_at_) + 1));
    if (current_level_ == 0) ++level0_dataset_params_;
  }
  return PacketResult::kOk;
}

PacketResult DatapacketWrite::PutPacketField(std::uint8_t status, std::uint32_t length,
                                             const void* value) {
  if (data_ == nullptr || levels_.size() == 0) return PacketResult::kNotApplicable;
  if (columns_added_ > column_count_) return PacketResult::kNotApplicable;
  if (!tables_built_) {
    if (BuildColumnTables(levels_) != PacketResult::kOk) return PacketResult::kFieldTablesFailed;
    tables_built_ = true;
  }
  ColumnLevel& level = levels_[current_level_];
  const std::uint32_t state_bytes = StateByteCount(level.SlotCount());
  const std::uint32_t h = level.field_index;

  if (h == 0) {
    // The RowStatus: a row cannot start without one.
    if (value == nullptr || status == kFieldBlank || status == kFieldUnchanged) {
      return PacketResult::kInvalidParameter;
    }
    // The first row fixes where the rows start; RowDataOffset is only a u16.
    if (!rows_started_) {
      if (current_level_ != 0) return PacketResult::kFieldTablesFailed;
      rows_started_ = true;
      if (write_pos_ <= kMaxRowDataOffset) {
        PutU16(kHeaderRowDataOffsetAt, static_cast<std::uint16_t>(write_pos_));
        flags_ |= kPacketHasRowDataOffset;
        PutU32(kHeaderFlagsAt, flags_);
      }
    }
    if (PacketResult r = EnsureRoom(write_pos_, 1 + state_bytes); r != PacketResult::kOk) return r;
    // The state bytes start clear; blank and unchanged fields set their bits later.
    level.row_start = write_pos_;
    data_[write_pos_] = *static_cast<const std::uint8_t*>(value);
    std::memset(data_ + write_pos_ + 1, 0, state_bytes);
    write_pos_ += 1 + state_bytes;
    FinishField(0, 0);  // a level without slots has a complete row already
    return PacketResult::kOk;
  }

  const FieldSlot& slot = level.slots[h - 1];
  // A value that is not included (bit 31 of a 4-byte prefix) has no bytes to point at.
  const bool prefix_only =
      slot.codec.kind == CodecKind::FLDCVar32 && (length & kValueNotIncluded) != 0;
  if (status == kFieldBlank || status == kFieldUnchanged || (value == nullptr && !prefix_only)) {
    data_[level.row_start + slot.state_offset] |=
        status == kFieldUnchanged ? slot.unchanged_mask : slot.blank_mask;
    FinishField(0, 0);
    return PacketResult::kOk;
  }

  // A fixed-width value always takes its type's width, whatever `length` says.
  std::size_t wire = slot.codec.size;
  if (!slot.codec.IsFixedWidth()) {
    if (PacketResult r = CheckValueLength(slot.codec, length, value); r != PacketResult::kOk) {
      return r;
    }
    wire = slot.codec.WireSize(length, value);
  }
  std::uint32_t nested_rows = 0;
  if (slot.nested_level != 0) {
    std::memcpy(&nested_rows, value, 4);
    ColumnLevel& nested = levels_[slot.nested_level];
    nested.count_position = kNoPosition;
    if (nested_rows == kNestedCountOpen) {
      nested.count_position = write_pos_;
    } else if (nested_rows & kValueNotIncluded) {
      nested_rows = 0;  // rows not included: the count is written as given, no rows follow
    }
  }
  if (PacketResult r = EnsureRoom(write_pos_, wire + state_bytes); r != PacketResult::kOk) {
    return r;
  }
  write_pos_ =
      static_cast<std::size_t>(slot.codec.WriteValue(data_ + write_pos_, value, length) - data_);
  FinishField(slot.nested_level, nested_rows);
  return PacketResult::kOk;
}

void DatapacketWrite::FinishField(std::size_t nested_level, std::uint32_t nested_rows) {
  if (tolva::FinishField(levels_, current_level_, nested_level, nested_rows)) {
    PutU32(kHeaderRowCountAt, ++row_count_);
  }
}

PacketResult DatapacketWrite::CloseNestedRows() {
  if (data_ == nullptr || levels_.size() == 0) return PacketResult::kNotApplicable;
  ColumnLevel& level = levels_[current_level_];
  if (level.field_index != 0 || level.count_position == kNoPosition) {
    return PacketResult::kNotApplicable;
  }
  // rows_left started at kNestedCountOpen and went down by one per row.
  PutU32(level.count_position, ~level.rows_left);
  level.count_position = kNoPosition;
  current_level_ = level.parent;
  if (tolva::CompleteRows(levels_, current_level_)) PutU32(kHeaderRowCountAt, ++row_count_);
  return PacketResult::kOk;
}

PacketResult DatapacketWrite::TakePacket(PacketArray& packet) {
  if (data_ == nullptr) return PacketResult::kNotApplicable;
  if (!rows_started_ && write_pos_ <= kMaxRowDataOffset) {
    PutU16(kHeaderRowDataOffsetAt, static_cast<std::uint16_t>(write_pos_));
    flags_ |= kPacketHasRowDataOffset;
    PutU32(kHeaderFlagsAt, flags_);
  }
  // Bytes behind the size (a provisional count, a half-written row) are not part of it.
  std::uint32_t size = 0;
  (void)GetPacketSize(size);
  // Trimming in place; should realloc refuse, the larger block is still a valid packet.
  if (auto* trimmed = static_cast<std::uint8_t*>(std::realloc(data_, size))) data_ = trimmed;
  packet = PacketArray(data_, size);
  data_ = nullptr;
  capacity_ = 0;
  return PacketResult::kOk;
}

PacketResult DatapacketWrite::GetPacketSize(std::uint32_t& size) const {
  const bool has_content = row_count_ > 0 || level0_dataset_params_ > 0 || columns_added_ > 0;
  size = static_cast<std::uint32_t>(has_content ? write_pos_ : meta_end_);
  return PacketResult::kOk;
}

PacketResult DatapacketWrite::EnsureRoom(std::size_t from, std::size_t needed) {
  if (capacity_ - from >= needed) [[likely]]
    return PacketResult::kOk;
  return GrowPacketBuffer(needed);
}

PacketResult DatapacketWrite::GrowPacketBuffer(std::size_t request) {
  request = GrowthToggle::NextGrowth(request, capacity_);
  // Positions are offsets, so nothing moves with the block. realloc remaps blocks that came
  // from mmap instead of copying them; a block on the heap is copied when it cannot grow in
  // place, which is why the server keeps its heap large (see keld_main.cpp).
  auto* grown = static_cast<std::uint8_t*>(std::realloc(data_, capacity_ + request));
  if (grown == nullptr) return PacketResult::kOutOfMemory;
  data_ = grown;
  capacity_ += request;
  return PacketResult::kOk;
}

PacketResult DatapacketWrite::ResetPacketWriter() {
  if (columns_added_ == 0) return PacketResult::kNotApplicable;
  meta_end_ = meta_tail_ = write_pos_ = 0;
  column_param_count_at_ = dataset_count_at_ = kNoPosition;
  // A row left half written belongs to the old packet; the new one starts at a row.
  for (std::size_t i = 0; i < levels_.size(); ++i) {
    levels_[i].field_index = 0;
    levels_[i].rows_left = 0;
    levels_[i].count_position = kNoPosition;
  }
  current_level_ = 0;
  if (PacketResult r = BeginPacketWithColumns(0, columns_added_, nullptr); r != PacketResult::kOk) {
    return r;
  }
  level0_dataset_params_ = 0;
  row_count_ = 0;
  return PacketResult::kOk;
}

PacketResult DatapacketWrite::GetPacketColumnCount(std::uint32_t& count) const {
  count = columns_added_;
  return PacketResult::kOk;
}

PacketResult DatapacketWrite::GetPacketColumns(std::span<ColumnDescriptor> columns) const {
  std::span<const ColumnDescriptor> all = all_columns_.Records();
  if (columns.size() < all.size()) return PacketResult::kInvalidParameter;
  std::copy(all.begin(), all.end(), columns.begin());
  return PacketResult::kOk;
}

PacketResult DatapacketWrite::GetPacketErrorText(PacketResult code, char* text,
                                                 std::size_t capacity) const {
  return tolva::GetPacketErrorText(code, text, capacity);
}

PacketResult DatapacketWrite::SetPacketXmlMode(std::uint32_t mode) {
  return mode == 0 ? PacketResult::kOk : PacketResult::kNotApplicable;
}

}  // namespace tolva
