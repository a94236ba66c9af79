#include "wire/dataset/store_import.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <new>
#include <vector>

#include "wire/dataset/internal/ds_base_names.h"
#include "wire/dataset/internal/store_import_internal.h"

namespace tolva {

namespace {

// A record larger than this is refused as "Insufficient memory": rows are kept in fixed
// slots, so the record size multiplies everything a packet's row count asks for.
constexpr std::uint64_t kMaxRecordSize = 4u << 20;
// Objects and arrays nested deeper than the packet's own level limit are refused, so that
// the table's expansion cannot recurse without bound.
constexpr int kMaxStructureDepth = static_cast<int>(kMaxLevels);

struct Header {
  std::uint16_t column_count = 0;
  std::uint32_t row_count = 0;
  std::uint32_t flags = 0;
};

Header ReadHeader(std::span<const std::uint8_t> packet) {
  Header h;
  std::memcpy(&h.column_count, packet.data() + kHeaderColumnCountAt, 2);
  std::memcpy(&h.row_count, packet.data() + kHeaderRowCountAt, 4);
  std::memcpy(&h.flags, packet.data() + kHeaderFlagsAt, 4);
  return h;
}

FieldDescriptor FieldFromColumn(const ColumnDescriptor& column, PacketResult& result) {
  FieldDescriptor f;
  f.SetName(column.Name());
  std::uint32_t type = 0, size = 0;
  result = PacketTypeToFieldType(column.type, type, size);
  f.type = type;
  if (type == kStoreAdt || type == kStoreArray || type == kStoreNested) {
    f.units1 = size;
    f.length = type == kStoreNested ? 4 : 0;
  } else {
    f.length = size;
  }
  f.attributes = column.attributes;
  return f;
}

}  // namespace

// Restores the change-logging switch on every way out of AcceptDataPacket.
class StoreImport::LogSwitchGuard {
 public:
  explicit LogSwitchGuard(DSBase& store) : store_(store), saved_(store.log_changes_) {}
  ~LogSwitchGuard() { store_.log_changes_ = store_.delta_ ? false : saved_; }

 private:
  DSBase& store_;
  bool saved_;
};

// Appends client field `i` (and its children or elements) to the full table; `copy` marks
// the repeated copies of an array's element, `name` (when not empty) is the name the field
// takes. Answers the index after the client field.
PacketResult StoreImport::Expand(const std::vector<FieldDescriptor>& client, std::size_t i,
                                 bool copy, std::uint16_t parent, int depth, DSBase& store,
                                 std::size_t& next, std::string_view name) {
  if (i >= client.size()) return PacketResult::kInvalidFieldType;
  if (depth > kMaxStructureDepth || store.fields_.size() >= kMaxFieldSlots) {
    return PacketResult::kInvalidFieldType;
  }
  const std::size_t at = store.fields_.size();
  store.fields_.push_back(client[i]);
  if (!name.empty()) store.fields_[at].SetName(name);
  store.repeated_.push_back(copy);
  store.fields_[at].field_number = static_cast<std::uint16_t>(at + 1);
  store.fields_[at].parent_number = parent;
  // Indexes only from here on: the recursion below grows the table.
  const std::uint32_t type = store.fields_[at].type;
  const auto self = static_cast<std::uint16_t>(at + 1);
  next = i + 1;
  if (type == kStoreAdt) {
    for (std::uint32_t c = 0; c < client[i].units1; ++c) {
      if (PacketResult r = Expand(client, next, copy, self, depth + 1, store, next);
          r != PacketResult::kOk) {
        return r;
      }
    }
  } else if (type == kStoreArray) {
    if (client[i].units1 == 0) return PacketResult::kInvalidParameter;
    const std::size_t element = i + 1;
    for (std::uint32_t e = 0; e < client[i].units1; ++e) {
      // Element e's first field is named after the array: "name[e]", cut to fit. It takes
      // the name before its own parts are expanded, so that an array in an array names its
      // elements after the name it ends up with, and a second load names them alike.
      const std::string suffix = "[" + std::to_string(e) + "]";
      std::string_view base = store.fields_[at].Name();
      base = base.substr(0, kMaxColumnNameLength - std::min(suffix.size(), kMaxColumnNameLength));
      const std::string element_name = std::string(base) + suffix;
      if (PacketResult r = Expand(client, element, copy || e > 0, self, depth + 1, store, next,
                                  element_name);
          r != PacketResult::kOk) {
        return r;
      }
    }
  }
  if (type == kStoreAdt || type == kStoreArray) {
    store.fields_[at].units2 = static_cast<std::uint32_t>(store.fields_.size() - at - 1);
  }
  return PacketResult::kOk;
}

PacketResult StoreImport::BuildFieldTable(DSBase& store, const std::vector<FieldDescriptor>& client,
                                          std::vector<std::uint16_t>& full_number) {
  store.fields_.clear();
  store.repeated_.clear();
  full_number.assign(client.size() + 1, 0);
  std::size_t i = 0;
  while (i < client.size()) {
    std::size_t next = i;
    const std::size_t before = store.fields_.size();
    if (PacketResult r = Expand(client, i, false, 0, 0, store, next); r != PacketResult::kOk) {
      return r;
    }
    // Client position k (from 1) is the first full-table field made for it.
    std::size_t pos = before;
    for (std::size_t k = i; k < next; ++k) {
      while (pos < store.fields_.size() && store.repeated_[pos]) ++pos;
      if (pos < store.fields_.size()) full_number[k + 1] = static_cast<std::uint16_t>(pos + 1);
      ++pos;
    }
    i = next;
  }
  store.client_field_count_ = static_cast<std::uint32_t>(client.size());
  return PacketResult::kOk;
}

// The value length of every field by its type and width; then the layout.
PacketResult StoreImport::ComputeImportLayout(DSBase& store) {
  std::uint64_t total = 0;
  for (FieldDescriptor& f : store.fields_) {
    switch (f.type) {
      case kStoreText:
        if (f.units1 == 0) {
          if (f.length == 0) return PacketResult::kInvalidParameter;
          f.units1 = f.length - 1;
        }
        f.length = f.units1 + 1;
        break;
      case kStoreDate:
      case kStoreInt32:
      case kStoreTime:
      case kStoreUInt32:
      case kStoreBoolean32:
        f.length = 4;
        break;
      case kStoreBoolean:
      case kStoreInt16:
      case kStoreUInt16:
      case kStoreInt8:
      case kStoreUInt8:
      case kStoreBoolean8:
        f.length = 2;
        break;
      case kStoreFloat:
      case kStoreDateTime:
      case kStoreInt64:
      case kStoreUInt64:
        f.length = 8;
        break;
      case kStoreBcd:
      case kStoreFmtBcd:
        f.length = f.units1 >= 1 ? 2 + (f.units1 + 1) / 2 : 34;
        break;
      case kStoreFloat80:
        f.length = 10;
        break;
      case kStoreVarBytes:
        if (f.subtype == kSubtypeText || f.subtype == kSubtypeWideText) {
          f.type = kStoreBlob;  // a long text travels as bytes; the store keeps it as a memo
          f.length = 4;
        } else {
          f.length = f.units1 + 2;
        }
        break;
      case kStoreBytes:
        if (f.length == 0 && f.units1 == 0) return PacketResult::kInvalidParameter;
        if (f.length == 0) f.length = f.units1;
        f.units1 = f.length;
        break;
      case kStoreBlob:
        f.length = 4;
        break;
      case kStoreAdt:
      case kStoreArray:
        if (f.units1 == 0) return PacketResult::kInvalidFieldType;
        f.length = 0;
        break;
      case kStoreNested:
        if (f.units1 == 0) return PacketResult::kInvalidFieldType;
        f.length = 4;
        break;
      case kStoreSqlTimestamp:
        f.length = 16;
        break;
      case kStoreWideText:
        f.length = f.units1 + 2;
        break;
      default:
        break;  // the column's size
    }
    // The export writes the width and the scale again as 16-bit values: a field that needs
    // more (a decimal of 70,000 digits, a blob of a 70,000-byte width) would come back as
    // another field, so it is refused here.
    if ((HasWidthParameter(f.type) && f.units1 > kMaxExportedUnits) ||
        (f.type != kStoreAdt && f.type != kStoreArray && f.units2 > kMaxExportedUnits)) {
      return PacketResult::kInvalidFieldType;
    }
    // A BCD field keeps precision 0: as 1 it would be exported as "WIDTH" 1 and load back
    // as a one-digit field, losing the value.
    if (f.units1 == 0 && f.type != kStoreBlob && f.type != kStoreBcd && f.type != kStoreFmtBcd) {
      f.units1 = 1;
    }
    total += f.length;
  }
  for (FieldDescriptor& f : store.fields_) {
    if (f.type == kStoreAdt || f.type == kStoreArray) continue;
    if (f.length == 0 || f.length > kMaxFieldLength) return PacketResult::kInvalidFieldType;
  }
  if (total + store.fields_.size() > kMaxRecordSize) return PacketResult::kOutOfMemory;
  return store.ComputeRecordLayout();
}

PacketResult StoreImport::ReadAttributes(DSBase& store, PacketSource& reader,
                                         std::uint32_t field_number,
                                         std::vector<FieldDescriptor>* client) {
  PacketResult last = PacketResult::kOk;
  char name[256 + 1];
  // Attribute values are mostly a few bytes (a width, flags, an origin): those are read on
  // the stack, as every column of every imported packet has some.
  std::array<std::uint8_t, 256> small;
  std::vector<std::uint8_t> large;
  for (;;) {
    std::uint32_t length = 0;
    if (reader.PeekAttributeLength(length) != PacketResult::kOk) return last;
    // A 4-byte prefix with bit 31 announces a value that is not included: no bytes follow,
    // so it is read into nothing and passed over like an empty one.
    const bool absent = (length & kValueNotIncluded) != 0;
    const std::size_t size = absent ? 1 : std::max<std::size_t>(length, 1);
    std::uint8_t* value = small.data();
    if (size > small.size()) {
      large.resize(size);
      value = large.data();
    }
    std::uint32_t type = 0;
    std::uint32_t room = length;
    if (PacketResult r = reader.ReadPacketAttribute(name, &type, &room, value);
        r != PacketResult::kOk) {
      return r;
    }
    name[256] = '\0';
    if (length == 0 || absent) continue;  // an empty value is passed over
    const std::span<const std::uint8_t> bytes(value, std::min(room, length));
    if (field_number != 0) {
      last = ApplyColumnAttribute(store, field_number, name, type, bytes,
                                  &(*client)[field_number - 1]);
    } else {
      last = ApplyDatasetAttribute(store, 0, name, type, bytes);
    }
    if (last != PacketResult::kOk) return last;
  }
}

PacketResult StoreImport::AttachNestedStore(DSBase& master, std::unique_ptr<DSBase> nested) {
  std::uint32_t link_field = 0;
  for (const FieldDescriptor& f : nested->fields_) {
    // The link number is a u32: a flagged field of another width cannot hold it. Nor can a
    // part of an object or array: the export leaves the link field's column out when there is
    // no change log, and the object or array would go out short of a part, which no import
    // takes.
    if ((f.attributes & kFieldLinkField) != 0 && f.length == 4 && f.parent_number == 0 &&
        (f.type == kStoreUInt32 || f.type == kStoreInt32)) {
      link_field = f.field_number;
      break;
    }
  }
  if (link_field == 0) {
    if (nested->fields_.size() >= kMaxFieldSlots) return PacketResult::kInvalidFieldType;
    FieldDescriptor f;
    f.SetName("LINK_FIELD");
    f.type = kStoreUInt32;
    f.length = 4;
    f.units1 = 1;
    f.attributes = kFieldHidden | kFieldLinkField;
    f.kind = kFieldKindCalculated;
    f.field_number = static_cast<std::uint16_t>(nested->fields_.size() + 1);
    nested->fields_.push_back(f);
    nested->repeated_.push_back(false);
    ++nested->client_field_count_;
    link_field = f.field_number;
    if (PacketResult r = nested->ComputeRecordLayout(); r != PacketResult::kOk) return r;
  }
  nested->link_field_ = link_field;
  nested->parent_ = &master;
  NestedLink link;
  link.store = std::move(nested);
  master.links_.push_back(std::move(link));
  return PacketResult::kOk;
}

PacketResult StoreImport::ReadColumns(DSBase& store, PacketSource& reader, int depth) {
  std::vector<FieldDescriptor> client;
  for (;;) {
    ColumnDescriptor column;
    PacketResult r = reader.ReadPacketColumn(column);
    if (r == PacketResult::kEndOfTable) break;
    if (r != PacketResult::kOk) return r;
    if (client.size() >= kMaxFieldSlots) return PacketResult::kInvalidFieldType;
    FieldDescriptor f = FieldFromColumn(column, r);
    if (r != PacketResult::kOk) return r;
    f.field_number = static_cast<std::uint16_t>(client.size() + 1);
    client.push_back(f);
    if (r = ReadAttributes(store, reader, f.field_number, &client); r != PacketResult::kOk)
      return r;
    if (f.type == kStoreNested) {
      auto nested = std::make_unique<DSBase>();
      nested->xml_mode_ = store.xml_mode_;
      nested->parent_ = &store;
      if (r = ReadMetadata(*nested, reader, client.back().units1, depth + 1);
          r != PacketResult::kOk) {
        return r;
      }
      if (r = AttachNestedStore(store, std::move(nested)); r != PacketResult::kOk) return r;
      client.back().units1 = 1;  // until the link ties it to the nested store's field count
    }
  }
  if (client.empty()) return PacketResult::kPacketMismatch;
  std::vector<std::uint16_t> full_number;
  if (PacketResult r = BuildFieldTable(store, client, full_number); r != PacketResult::kOk)
    return r;
  // Stored column parameters count client positions; arrays make the full table longer.
  if (store.fields_.size() > client.size()) {
    for (StoredParameter& p : store.parameters_) {
      if (p.key != 0 && p.key < full_number.size()) p.key = full_number[p.key];
    }
  }
  return PacketResult::kOk;
}

void StoreImport::MakeNestedDelta(DSBase& store) {
  for (NestedLink& link : store.links_) {
    if (!link.store) continue;
    link.store->delta_ = true;
    link.store->log_changes_ = false;
    MakeNestedDelta(*link.store);
  }
}

void StoreImport::AddChangeIndexes(DSBase& store) {
  if (!store.HasIndex("CHANGEINDEX")) store.indexes_.push_back(StoreIndex{"CHANGEINDEX", {}, 0});
  for (NestedLink& link : store.links_) {
    if (link.store && !link.store->delta_) AddChangeIndexes(*link.store);
  }
}

PacketResult StoreImport::LoadDataPacket(DSBase& store, std::span<const std::uint8_t> packet) {
  if (packet.size() < kPacketHeaderSize) return PacketResult::kPacketMismatch;
  if (!store.reader_) {
    if (store.reader_state_ != -1) return PacketResult::kNotApplicable;
    store.reader_ = MakePacketSource();
    if (!store.reader_) return PacketResult::kOutOfMemory;
    store.reader_state_ = 1;
    if (PacketResult r = store.reader_->OpenPacket(packet); r != PacketResult::kOk) return r;
  }
  const Header header = ReadHeader(packet);
  if ((header.flags & kPacketHasColumns) == 0) return PacketResult::kNoMetadata;
  store.xml_mode_ = store.reader_->GetPacketXmlMode();
  if (PacketResult r = ReadMetadata(store, *store.reader_, header.column_count, 0);
      r != PacketResult::kOk) {
    return r;
  }
  std::uint32_t visible = 0;
  if (PacketResult r =
          ReadRows(store, *store.reader_, header.row_count, 0, false, packet.size(), visible);
      r != PacketResult::kOk) {
    return r;
  }
  store.RebuildIndexes();
  if (!store.delta_) AddChangeIndexes(store);
  return PacketResult::kOk;
}

PacketResult StoreImport::ReadMetadata(DSBase& store, PacketSource& reader,
                                       std::uint32_t column_count, int depth) {
  (void)column_count;  // the reader counts the level's columns itself
  if (depth >= kMaxStructureDepth) return PacketResult::kNotApplicable;
  if (PacketResult r = ReadColumns(store, reader, depth); r != PacketResult::kOk) return r;
  if (PacketResult r = ComputeImportLayout(store); r != PacketResult::kOk) return r;
  // Nested-dataset fields take the links in order and count their stores' fields.
  std::size_t next_link = 0;
  for (FieldDescriptor& f : store.fields_) {
    if (f.type != kStoreNested || next_link >= store.links_.size()) continue;
    NestedLink& link = store.links_[next_link++];
    link.field_number = f.field_number;
    f.units1 = static_cast<std::uint32_t>(link.store->fields_.size());
  }
  store.fields_read_ = static_cast<std::uint32_t>(store.fields_.size());
  if (!store.default_order_)
    store.default_order_ = StoreIndex{"DEFAULT_ORDER", {}, kIndexNotUnique};
  if (PacketResult r = ReadAttributes(store, reader, 0, nullptr); r != PacketResult::kOk) return r;
  if (store.delta_ && depth == 0) MakeNestedDelta(store);
  return PacketResult::kOk;
}

PacketResult PacketTypeToFieldType(std::uint32_t type, std::uint32_t& field_type,
                                   std::uint32_t& size) {
  field_type = kStoreUnknown;
  size = 0;
  if ((type & kTypeArrayValue) != 0) return PacketResult::kInvalidFieldType;
  const bool varying = (type & kTypeVarying) != 0;
  const std::uint32_t width = TypeSize(type);
  size = varying ? 0 : width;
  auto by_width = [&](std::uint32_t w1, std::uint32_t w2, std::uint32_t w4, std::uint32_t w8) {
    return width == 1 ? w1 : width == 2 ? w2 : width == 4 ? w4 : width == 8 ? w8 : kStoreUnknown;
  };
  switch (TypeClass(type)) {
    case kClassInteger:
      field_type = by_width(kStoreInt8, kStoreInt16, kStoreInt32, kStoreInt64);
      break;
    case kClassUnsigned:
      field_type = by_width(kStoreUInt8, kStoreUInt16, kStoreUInt32, kStoreUInt64);
      break;
    case kClassBoolean:
      field_type = by_width(kStoreBoolean8, kStoreBoolean, kStoreBoolean32, kStoreUnknown);
      break;
    case kClassFloat:
      field_type = width == 8 ? kStoreFloat : width == 10 ? kStoreFloat80 : kStoreUnknown;
      break;
    case kClassBcd:
      field_type = kStoreBcd;
      break;
    case kClassDate:
      field_type = kStoreDate;
      break;
    case kClassTime:
      field_type = kStoreTime;
      break;
    case kClassDateTime:
      field_type = kStoreDateTime;
      break;
    case kClassString:
      field_type = kStoreText;
      break;
    case kClassWideString:
      field_type = kStoreWideText;
      break;
    case kClassBytes:
    case kClassBytesAlt:
      field_type = !varying ? kStoreBytes : width == 4 ? kStoreBlob : kStoreVarBytes;
      break;
    case kClassAdt:
      field_type = kStoreAdt;
      size = width;
      break;
    case kClassArray:
      field_type = kStoreArray;
      size = width;
      break;
    case kClassNested:
      field_type = kStoreNested;
      size = width;
      break;
    case kClassSqlTimestamp:
      field_type = kStoreSqlTimestamp;
      break;
    case kClassFmtBcd:
      field_type = kStoreFmtBcd;
      break;
    default:
      field_type = kStoreUnknown;
      break;
  }
  return PacketResult::kOk;
}

PacketResult AcceptDataPacket(DSBase& store, std::optional<std::span<const std::uint8_t>> packet,
                              bool last) {
  std::lock_guard<std::recursive_mutex> guard(store.lock_);
  if (packet && packet->size() < kPacketHeaderSize) return PacketResult::kPacketMismatch;
  if (!packet) last = true;
  StoreImport::LogSwitchGuard log_guard(store);
  if (store.reader_state_ == -1) {
    if (!packet) return PacketResult::kNotApplicable;
    PacketResult r;
    try {
      r = StoreImport::LoadDataPacket(store, *packet);
    } catch (const std::bad_alloc&) {
      r = PacketResult::kOutOfMemory;
    }
    if (r != PacketResult::kOk) {
      // A failed first load leaves nothing behind, ready for another try.
      store.ClearAll();
      store.reader_.reset();
      store.reader_state_ = -1;
      return r;
    }
    if (last) store.reader_state_ = 0;
    return PacketResult::kOk;
  }
  if (!store.reader_) return PacketResult::kNotPartial;
  store.reader_state_ = 1;
  store.log_changes_ = false;  // appended rows never enter the change log
  if (packet) {
    if (PacketResult r = store.reader_->OpenFurtherPacket(*packet); r != PacketResult::kOk)
      return r;
    const Header header = ReadHeader(*packet);
    const bool has_offset = (header.flags & kPacketHasRowDataOffset) != 0;
    if (has_offset && header.row_count == 0) return PacketResult::kOk;
    if ((header.flags & kPacketHasColumns) != 0 && !has_offset && header.row_count > 0) {
      return PacketResult::kPacketMismatch;
    }
    std::uint32_t visible = 0;
    PacketResult r;
    try {
      r = StoreImport::ReadRows(store, *store.reader_, header.row_count, 0, true, packet->size(),
                                visible);
    } catch (const std::bad_alloc&) {
      r = PacketResult::kOutOfMemory;  // the rows read before stay
    }
    if (r != PacketResult::kOk) return r;
  }
  if (last) store.reader_state_ = 0;
  return PacketResult::kOk;
}

}  // namespace tolva
