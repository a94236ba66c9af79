// The rows of a loaded packet become records: one field per field of the full table, blobs
// into the blob store, nested rows into the nested stores under a fresh link number.

#include <algorithm>
#include <cstring>
#include <vector>

#include "wire/dataset/internal/store_import_internal.h"

namespace tolva {
namespace {

// Room reserved up front is capped: the row count comes from the packet, which may lie.
constexpr std::uint64_t kMaxReservedBytes = 64u << 20;
constexpr std::uint32_t kExtraSlots = 25;
constexpr std::uint32_t kSlotsForUnboundedCount = 100;
// A record number has the slots grow to it. Every row takes at least a byte of its packet, so
// no level holds more records than its packet has bytes; a smaller packet counts as this many,
// as many slots as a packet of this size may ask for anyway. So a store loaded from a packet
// of up to this size always loads its own export again, which may come out smaller (bytes
// past the rows, values cut to their width, rows the export leaves out) while naming the same
// record numbers.
constexpr std::uint64_t kMinRecordNumberBound = 4096;
// The one value buffer holds any field plus a prefix.
constexpr std::size_t kMinScratch = 258;

bool IsValueError(PacketResult r) {
  return r != PacketResult::kOk && r != PacketResult::kFieldIsBlank;
}

}  // namespace

NestedLink* StoreImport::FindLink(DSBase& store, std::uint32_t field_number) {
  for (NestedLink& link : store.links_) {
    if (link.field_number == field_number && link.store) return &link;
  }
  return nullptr;
}

struct StoreImport::RowReader {
  DSBase& store;
  PacketSource& reader;
  bool append;
  std::size_t packet_size;
  std::vector<std::uint8_t> scratch;
  std::vector<std::uint8_t> blob;

  PacketResult ReadBlob(const FieldDescriptor& f, std::uint8_t* record) {
    std::uint32_t length = 0;
    if (PacketResult r = reader.PeekFieldLength(length); r != PacketResult::kOk) return r;
    std::uint8_t status = kFieldValue;
    std::uint32_t number = 0;
    if ((length & kValueNotIncluded) != 0) {
      // Held by reference: no bytes follow, the length itself is kept as the number.
      std::uint32_t n = length;
      if (PacketResult r = reader.ReadPacketField(n, nullptr, &status); IsValueError(r)) return r;
      number = length;
    } else if (length > 0) {
      blob.resize(length);
      std::uint32_t n = length;
      if (PacketResult r = reader.ReadPacketField(n, blob.data(), &status); IsValueError(r))
        return r;
      number = store.AddBlob({blob.data(), std::min(n, length)});
    } else {
      std::uint8_t dummy = 0;
      std::uint32_t n = 1;
      if (PacketResult r = reader.ReadPacketField(n, &dummy, &status); IsValueError(r)) return r;
      // A present but empty blob loads as null.
      record[f.null_offset] = status == kFieldUnchanged ? kStateUnchanged : kStateBlank;
      return PacketResult::kOk;
    }
    std::memcpy(record + f.offset, &number, 4);
    record[f.null_offset] = status == kFieldValue   ? kStateValue
                            : status == kFieldBlank ? kStateBlank
                                                    : kStateUnchanged;
    return PacketResult::kOk;
  }

  PacketResult ReadNested(const FieldDescriptor& f, std::uint8_t* record) {
    std::uint32_t m = 0;
    std::uint32_t n = 4;
    std::uint8_t status = kFieldValue;
    if (PacketResult r = reader.ReadPacketField(n, &m, &status); IsValueError(r)) return r;
    if (status != kFieldValue) {
      record[f.null_offset] = status == kFieldBlank ? kStateBlank : kStateUnchanged;
      return PacketResult::kOk;
    }
    NestedLink* link = FindLink(store, f.field_number);
    if (link == nullptr) return PacketResult::kNotApplicable;
    std::uint32_t l = store.next_link_++;
    if ((m & kValueNotIncluded) != 0) {
      l |= kHeldByReference;
      m = 0;
    }
    std::uint32_t visible = 0;
    if (PacketResult r = ReadRows(*link->store, reader, m, l, append, packet_size, visible);
        r != PacketResult::kOk) {
      return r;
    }
    std::memcpy(record + f.offset, &l, 4);
    record[f.null_offset] = kStateValue;
    return PacketResult::kOk;
  }

  PacketResult ReadValue(const FieldDescriptor& f, std::uint8_t* record) {
    auto n = static_cast<std::uint32_t>(scratch.size());
    std::uint8_t status = kFieldValue;
    if (PacketResult r = reader.ReadPacketField(n, scratch.data(), &status); IsValueError(r))
      return r;
    if (status != kFieldValue) {
      record[f.null_offset] = status == kFieldBlank ? kStateBlank : kStateUnchanged;
      return PacketResult::kOk;
    }
    n = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(scratch.size()));
    std::uint8_t* v = record + f.offset;
    switch (f.type) {
      case kStoreText: {
        // Cut to the width; the text ends at its first zero byte.
        const std::uint32_t k = std::min(n, f.length - 1);
        store.StoreText(v, {reinterpret_cast<const char*>(scratch.data()), k});
        break;
      }
      case kStoreVarBytes:
      case kStoreWideText: {
        const auto k = static_cast<std::uint16_t>(std::min(n, f.length - 2));
        std::memcpy(v, &k, 2);
        std::memcpy(v + 2, scratch.data(), k);
        break;
      }
      default:
        std::memcpy(v, scratch.data(), std::min(n, f.length));
        break;
    }
    record[f.null_offset] = kStateValue;
    return PacketResult::kOk;
  }

  // Blob and nested fields left unchanged take the previous version's value.
  void ResolveUnchanged(std::uint32_t r) {
    if (store.delta_ || store.change_log_.empty()) return;
    std::vector<std::uint8_t> value;
    for (const FieldDescriptor& f : store.fields_) {
      if ((f.type != kStoreBlob && f.type != kStoreNested) ||
          store.State(r, f) != kStateUnchanged) {
        continue;
      }
      std::uint8_t state = kStateValue;
      if (store.GetPreviousFieldValue(r, f.field_number, value, state) == PacketResult::kOk &&
          value.size() == f.length) {
        std::memcpy(store.Value(r, f), value.data(), f.length);
        store.State(r, f) = state;
      }
    }
  }
};

PacketResult StoreImport::ReadRows(DSBase& store, PacketSource& reader, std::uint32_t n,
                                   std::uint32_t link, bool append, std::size_t packet_size,
                                   std::uint32_t& visible) {
  visible = 0;
  const bool saved_log = store.log_changes_;
  if (append) store.log_changes_ = false;
  struct Restore {
    DSBase& s;
    bool log;
    ~Restore() { s.log_changes_ = log; }
  } restore{store, saved_log};

  const std::uint64_t slot_size = store.record_size_ + std::uint64_t{1};
  std::uint64_t want = n >= 0x7FFFFFFF ? kSlotsForUnboundedCount : std::uint64_t{n} + kExtraSlots;
  want = std::min<std::uint64_t>({want, packet_size + kExtraSlots, kMaxReservedBytes / slot_size});
  store.ReserveSlots(static_cast<std::size_t>(want));
  // Every text of these rows is a part of the packet, so the packet's size bounds them all:
  // room for them up front spares the copies of a growing buffer, whose freed blocks stay
  // resident beside the store. The room left over is never touched.
  store.ReserveTexts(std::min<std::uint64_t>(packet_size, kMaxReservedBytes));

  std::uint32_t largest = 0;
  for (const FieldDescriptor& f : store.fields_) largest = std::max(largest, f.length);
  RowReader rows{store,
                 reader,
                 append,
                 packet_size,
                 std::vector<std::uint8_t>(std::max<std::size_t>(kMinScratch, largest + 4)),
                 {}};
  std::vector<std::uint8_t> record(store.record_size_);

  for (std::uint32_t k = 0; k < n; ++k) {
    std::uint8_t s = 0;
    std::uint32_t length = 1;
    std::uint8_t status = 0;
    PacketResult r = reader.ReadPacketField(length, &s, &status);
    if (r == PacketResult::kEndOfTable) break;
    if (r != PacketResult::kOk) return r;
    std::fill(record.begin(), record.end(), 0);
    std::uint32_t target = 0;  // the record number a change-log packet gives this record
    for (std::size_t i = 0; i < store.fields_.size(); ++i) {
      const FieldDescriptor& f = store.fields_[i];
      if (f.field_number == store.link_field_ && link != 0) {
        if (i < store.fields_read_) {
          std::uint32_t number = 0, four = 4;
          if (r = reader.ReadPacketField(four, &number, &status); IsValueError(r)) return r;
          if (!append && !store.change_log_.empty()) target = number;
        }
        std::memcpy(record.data() + f.offset, &link, 4);
        record[f.null_offset] = kStateValue;
        continue;
      }
      if (i >= store.fields_read_) continue;
      if (f.type == kStoreBlob) {
        r = rows.ReadBlob(f, record.data());
      } else if (f.type == kStoreNested) {
        r = rows.ReadNested(f, record.data());
      } else {
        r = rows.ReadValue(f, record.data());
      }
      if (r != PacketResult::kOk) return r;
    }

    std::uint32_t placed;
    if (target != 0 && !append) {
      // A master's detail records need not be stored one after another, so a number may run
      // ahead of the rows read so far; one beyond every row the packet could hold can only
      // come from a damaged or hostile packet.
      if (target > std::max<std::uint64_t>(packet_size, kMinRecordNumberBound))
        return PacketResult::kInvalidParameter;
      if (!store.GrowSlots(target)) return PacketResult::kOutOfMemory;
      std::memcpy(store.Record(target), record.data(), store.record_size_);
      store.Attribute(target) = s;
      placed = target;
    } else {
      placed = store.AppendSlot(record.data(), s);
      if (placed == 0) return PacketResult::kOutOfMemory;
      if (append && store.IsVisible(placed)) store.order_.push_back(placed);
    }
    rows.ResolveUnchanged(placed);
    if (store.delta_ || (s & (kStatusPrior | kStatusDeleted | kStatusFree)) == 0) ++visible;
  }
  store.visible_count_ += visible;
  return PacketResult::kOk;
}

}  // namespace tolva
