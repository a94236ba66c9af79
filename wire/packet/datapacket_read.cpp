#include "wire/packet/datapacket_read.h"

#include <algorithm>
#include <cstring>

#include "base/coding.h"

namespace tolva {

namespace {

std::uint16_t LoadU16(const std::uint8_t* p) { return DecodeFixed16(p); }
std::uint32_t LoadU32(const std::uint8_t* p) { return DecodeFixed32(p); }

// A column entry: length byte, name, type word, attributes, parameter count.
inline constexpr std::size_t kColumnEntryFixed = 1 + 4 + 2 + 2;
// A parameter: length byte, name, type word, then the value.
inline constexpr std::size_t kParamEntryFixed = 1 + 4;

}  // namespace

PacketResult DatapacketRead::CheckPacketHeader(std::span<const std::uint8_t> packet) const {
  if (packet.size() < kPacketHeaderSize) return PacketResult::kPacketMismatch;
  const std::uint8_t* h = packet.data();
  const std::uint32_t signature = LoadU32(h + kHeaderSignatureAt);
  if (signature != kPacketSignature && signature != kPacketAltSignature) {
    return PacketResult::kPacketMismatch;
  }
  if (signature == kPacketSignature && (LoadU16(h + kHeaderMajorVersionAt) > kPacketMaxVersion ||
                                        LoadU16(h + kHeaderMinorVersionAt) > kPacketMaxVersion)) {
    return PacketResult::kPacketMismatch;
  }
  // The XML rendering is not read here; neither is a header that points past the packet.
  if (LoadU32(h + kHeaderFlagsAt) & kPacketXmlModeSet) return PacketResult::kPacketMismatch;
  if (LoadU32(h + kHeaderSizeAt) > packet.size()) return PacketResult::kPacketMismatch;
  return PacketResult::kOk;
}

PacketResult DatapacketRead::OpenPacket(std::span<const std::uint8_t> packet) {
  if (packet.data() == nullptr || packet.empty()) return PacketResult::kNotApplicable;
  if (PacketResult r = CheckPacketHeader(packet); r != PacketResult::kOk) return r;
  const std::uint8_t* h = packet.data();
  // Nothing of an earlier packet survives, even should the new level fail to open.
  open_ = false;
  released_ = true;
  metadata_done_ = false;
  levels_.Clear();
  if (PacketResult r =
          levels_.OpenNestingLevel(LoadU16(h + kHeaderColumnCountAt), 0, 0, current_level_);
      r != PacketResult::kOk) {
    return r;
  }
  data_ = h;
  size_ = packet.size();
  pos_ = LoadU32(h + kHeaderSizeAt);
  column_count_ = LoadU16(h + kHeaderColumnCountAt);
  row_count_ = LoadU32(h + kHeaderRowCountAt);
  flags_ = LoadU32(h + kHeaderFlagsAt);
  open_ = true;
  released_ = false;
  param_count_ = 0;
  next_param_ = 1;
  column_mode_ = false;
  tables_result_ = PacketResult::kOk;
  row_number_ = 1;
  columns_read_ = 0;
  return PacketResult::kOk;
}

PacketResult DatapacketRead::OpenFurtherPacket(std::span<const std::uint8_t> packet) {
  if (packet.data() == nullptr || packet.empty()) return PacketResult::kInvalidParameter;
  // Its rows can only be read with the columns of a full packet read before.
  if (!metadata_done_) return PacketResult::kNotApplicable;
  if (PacketResult r = CheckPacketHeader(packet); r != PacketResult::kOk) return r;
  const std::uint8_t* h = packet.data();
  const std::uint32_t flags = LoadU32(h + kHeaderFlagsAt);
  const std::size_t start = (flags & kPacketHasRowDataOffset) ? LoadU16(h + kHeaderRowDataOffsetAt)
                                                              : LoadU32(h + kHeaderSizeAt);
  if (start > packet.size()) return PacketResult::kPacketMismatch;
  data_ = h;
  size_ = packet.size();
  pos_ = start;
  column_count_ = LoadU16(h + kHeaderColumnCountAt);
  row_count_ = LoadU32(h + kHeaderRowCountAt);
  flags_ = flags;
  open_ = true;
  row_number_ = 1;
  // No rows means none, whatever the flags say: the bytes after the header are not rows.
  released_ = row_count_ == 0;
  // A row abandoned in the previous packet does not continue in this one.
  for (std::size_t i = 0; i < levels_.size(); ++i) {
    levels_[i].field_index = 0;
    levels_[i].rows_left = 0;
  }
  current_level_ = 0;
  return PacketResult::kOk;
}

PacketResult DatapacketRead::ReadPacketColumn(ColumnDescriptor& column) {
  if (!open_) return PacketResult::kNotApplicable;
  if (metadata_done_ || levels_[current_level_].Full()) return PacketResult::kEndOfTable;
  if (column_mode_ && next_param_ <= param_count_) return PacketResult::kNotApplicable;

  // Everything is checked before anything changes, so a refused entry leaves the reader
  // where it was.
  const std::uint8_t* p = data_ + pos_;
  const std::size_t available = size_ - pos_;
  if (available < 1) return PacketResult::kPacketMismatch;
  const std::size_t n = p[0];
  if (n == 0) return PacketResult::kNullFieldName;
  if (available < kColumnEntryFixed + n) return PacketResult::kPacketMismatch;
  // A foreign packet may carry longer names: the descriptor keeps the first 31 bytes and the
  // entry still ends after all n.
  ColumnDescriptor d;
  std::memcpy(d.name, p + 1, std::min(n, kMaxColumnNameLength));
  d.type = LoadU32(p + 1 + n);
  d.attributes = LoadU16(p + 5 + n);
  const std::uint16_t params = LoadU16(p + 7 + n);

  const std::size_t li = current_level_;
  const std::uint16_t position = static_cast<std::uint16_t>(levels_[li].added + 1);
  const bool nested = TypeClass(d.type) == kClassNested;
  const std::uint32_t b = TypeSize(d.type);
  if (nested) {
    // The nested columns are counted in this level's total; they must fit what is left.
    if (b > std::uint32_t{levels_[li].expected} - position) return PacketResult::kPacketMismatch;
    if (levels_.size() >= kMaxLevels) return PacketResult::kNotApplicable;
  }
  if (PacketResult r = levels_[li].descriptors.Append(d); r != PacketResult::kOk) return r;
  if (nested) {
    std::size_t opened = 0;
    if (PacketResult r =
            levels_.OpenNestingLevel(static_cast<std::uint16_t>(b), position, li, opened);
        r != PacketResult::kOk) {
      return r;
    }
    levels_[li].expected = static_cast<std::uint16_t>(levels_[li].expected - b);
    current_level_ = opened;
  }
  levels_[li].added = position;
  ++columns_read_;
  pos_ += kColumnEntryFixed + n;
  column_mode_ = true;
  param_count_ = params;
  next_param_ = 1;
  column = d;
  return PacketResult::kOk;
}

PacketResult DatapacketRead::ReadDatasetCount() {
  if (size_ - pos_ < 2) return PacketResult::kPacketMismatch;
  param_count_ = LoadU16(data_ + pos_);
  pos_ += 2;
  next_param_ = 1;
  column_mode_ = false;
  return PacketResult::kEndOfTable;
}

PacketResult DatapacketRead::PeekAttributeLength(std::uint32_t& length) {
  length = 0xFFFFFFFF;
  return ReadPacketAttribute({}, nullptr, &length, nullptr);
}

PacketResult DatapacketRead::ReadPacketAttribute(std::span<char> name, std::uint32_t* type,
                                                 std::uint32_t* length, void* value) {
  if (!open_) return PacketResult::kNotApplicable;
  if (metadata_done_) return PacketResult::kEndOfTable;

  if (next_param_ <= param_count_) {
    const std::uint8_t* p = data_ + pos_;
    const std::size_t available = size_ - pos_;
    if (available < 1) return PacketResult::kPacketMismatch;
    const std::size_t n = p[0];
    if (available < kParamEntryFixed + n) return PacketResult::kPacketMismatch;
    const std::uint32_t t = LoadU32(p + 1 + n);
    if (!name.empty()) {
      if (name.size() < n + 1) return PacketResult::kInvalidParameter;
      std::memcpy(name.data(), p + 1, n);
      name[n] = '\0';
    }
    if (type != nullptr) *type = t;
    ValueCodec codec;
    if (PacketResult r = CreateValueCodec(t, codec); r != PacketResult::kOk) return r;
    const std::uint8_t* v = p + kParamEntryFixed + n;
    ValueExtent extent;
    if (!codec.Measure(v, available - kParamEntryFixed - n, extent)) {
      return PacketResult::kPacketMismatch;
    }
    if (value != nullptr && length == nullptr) return PacketResult::kInvalidParameter;
    if (length != nullptr) {
      // A value not included (bit 31 of its prefix) has nothing to copy, whatever the room.
      const bool too_long = *length < extent.length && (extent.length & kValueNotIncluded) == 0;
      *length = extent.length;
      if (too_long) return PacketResult::kInvalidParameter;
    }
    if (value != nullptr) ValueCodec::Copy(v, extent, value);
    // Callers peek (no buffers) to size their buffers, then read the same entry again; only
    // a read that took both name and value consumes it.
    if (!name.empty() && value != nullptr) {
      pos_ += kParamEntryFixed + n + extent.wire_size;
      ++next_param_;
    }
    return PacketResult::kOk;
  }

  // The entries of the current column or level are exhausted. After a level's last column
  // its dataset count follows at once; after a nested level's dataset entries the parent's
  // (when it has all its columns too) follows, so one kEndOfTable can move up and across.
  if (column_mode_) {
    if (levels_[current_level_].Full()) return ReadDatasetCount();
    return PacketResult::kEndOfTable;
  }
  if (!levels_[current_level_].Full()) return PacketResult::kEndOfTable;
  if (current_level_ != 0) {
    const std::size_t parent = levels_[current_level_].parent;
    if (levels_[parent].Full() && size_ - pos_ < 2) return PacketResult::kPacketMismatch;
    current_level_ = parent;
    if (levels_[parent].Full()) return ReadDatasetCount();
    return PacketResult::kEndOfTable;
  }
  // Level 0's dataset parameters end the metadata; the rows begin here.
  metadata_done_ = true;
  if (row_number_ > row_count_) released_ = true;
  tables_result_ = BuildColumnTables(levels_);
  return tables_result_ == PacketResult::kOk ? PacketResult::kEndOfTable : tables_result_;
}

PacketResult DatapacketRead::PeekFieldLength(std::uint32_t& length) {
  length = 0xFFFFFFFF;
  PacketResult r = ReadPacketField(length, nullptr, nullptr);
  return r == PacketResult::kFieldIsBlank ? PacketResult::kOk : r;
}

PacketResult DatapacketRead::ReadPacketField(std::uint32_t& length, void* value,
                                             std::uint8_t* status) {
  if (!metadata_done_) return PacketResult::kNotApplicable;
  if (tables_result_ != PacketResult::kOk) return tables_result_;
  if (released_) return PacketResult::kEndOfTable;
  if (value != nullptr && length < 1) return PacketResult::kInvalidParameter;
  const bool peek = value == nullptr && status == nullptr;
  ColumnLevel& level = levels_[current_level_];
  const std::uint32_t h = level.field_index;
  const std::size_t available = size_ - pos_;

  if (h == 0) {
    // The RowStatus and the row's state bytes, which every later field of the row consults.
    const std::size_t row_head = 1 + StateByteCount(level.SlotCount());
    if (available < row_head) [[unlikely]]
      return PacketResult::kPacketMismatch;
    length = 1;
    if (peek) return PacketResult::kOk;
    level.row_start = pos_;
    if (value != nullptr) *static_cast<std::uint8_t*>(value) = data_[pos_];
    if (status != nullptr) *status = kFieldValue;
    pos_ += row_head;
    FinishField(0, 0);
    return PacketResult::kOk;
  }

  const FieldSlot& slot = level.slots[h - 1];
  const std::uint8_t state = data_[level.row_start + slot.state_offset];
  PacketResult answer = PacketResult::kOk;
  std::uint8_t field_status = kFieldValue;
  ValueExtent extent;
  std::uint32_t nested_rows = 0;
  if (state & slot.blank_mask) {
    field_status = kFieldBlank;
    answer = PacketResult::kFieldIsBlank;
  } else if (state & slot.unchanged_mask) {
    field_status = kFieldUnchanged;
  } else {
    const std::uint8_t* v = data_ + pos_;
    if (slot.codec.IsFixedWidth()) {
      if (available < slot.codec.size) [[unlikely]]
        return PacketResult::kPacketMismatch;
      extent = {slot.codec.size, 0, slot.codec.size, slot.codec.size};
    } else if (!slot.codec.Measure(v, available, extent)) [[unlikely]] {
      return PacketResult::kPacketMismatch;
    }
    // A value not included (bit 31) brings no bytes, so any buffer will do.
    if (length < extent.length && (extent.length & kValueNotIncluded) == 0) {
      return PacketResult::kInvalidParameter;
    }
    if (value != nullptr) ValueCodec::Copy(v, extent, value);
    if (slot.nested_level != 0) {
      nested_rows = LoadU32(v);
      if (nested_rows & kValueNotIncluded) nested_rows = 0;  // rows not included
    }
  }
  length = extent.length;
  if (peek) return answer;  // PeekFieldLength: report, stay on the field
  if (status != nullptr) *status = field_status;
  pos_ += extent.wire_size;
  FinishField(slot.nested_level, nested_rows);
  return answer;
}

void DatapacketRead::FinishField(std::size_t nested_level, std::uint32_t nested_rows) {
  if (tolva::FinishField(levels_, current_level_, nested_level, nested_rows) &&
      ++row_number_ > row_count_) {
    released_ = true;  // the last row is read: the packet is no longer needed
  }
}

PacketResult DatapacketRead::GetPacketErrorText(PacketResult code, char* text,
                                                std::size_t capacity) const {
  return tolva::GetPacketErrorText(code, text, capacity);
}

}  // namespace tolva
