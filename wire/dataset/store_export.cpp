/*
 * Turns a dataset store into a data packet. StreamDataPacket locks the store and opens a writer
 * sized by the column count of every level. Unless metadata is left out, it writes each column
 * with its attributes, recursing into nested stores right after their column, then the
 * dataset-level attributes, then the rows, and finally takes the packet. Column attributes come
 * both from the field descriptors and from stored parameters keyed by field number, with key 0
 * meaning the dataset level. FieldTypeToPacketType and PackArrayAttribute give the type words and
 * array layouts the writer expects.
 */
#include "wire/dataset/store_export.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "wire/packet/datapacket_write.h"
#include "wire/dataset/internal/ds_base_names.h"
#include "wire/packet/value_codec.h"

namespace tolva {
namespace {

// Writer areas of AddPacketAttribute.
constexpr int kColumnArea = 0;
// Area for dataset-level attributes; WriteStoredAttributes sends key-0 parameters here and
// everything else to kColumnArea.
constexpr int kDatasetArea = 1;

// Item types of PackArrayAttribute: 5 and 12 are 2 bytes wide, 5 and 6 signed.
constexpr std::uint32_t kItemInt16 = 5;
constexpr std::uint32_t kItemUInt16 = 12;
// Any item type other than 5 and 12 packs as 4 bytes; PackArrayAttribute later replaces the item
// type with the real packet type word.
constexpr std::uint32_t kItemUInt32 = 13;
// The index arrays: 16 key fields of 2 bytes behind the u32 count, rounded up to 4-byte items.
constexpr std::uint32_t kKeyArrayRoom = 4 + kMaxIndexKeys * 2;

// Type words of the u16 column attributes, the AUTOINCVALUE value and the SUBTYPE text.
constexpr std::uint32_t kU16Type = MakeTypeWord(kClassUnsigned, 2);
constexpr std::uint32_t kI32Type = MakeTypeWord(kClassInteger, 4);
constexpr std::uint32_t kTextParamType = MakeTypeWord(kClassString, 2, kTypeVarying);

// The link-field test comes first, so the link column is streamed whenever a change log exists,
// whatever its kind; otherwise only internal fields are left out.
bool IsStreamedColumn(const DSBase& store, const FieldDescriptor& f) {
  if (f.field_number == store.LinkField()) return !store.ChangeLog().empty();
  return f.kind != kFieldKindInternal;
}

// Columns of this level alone, skipping repeated copies; a nested level where this is 0 makes the
// column write fail.
std::uint32_t OwnColumnCount(const DSBase& store) {
  std::uint32_t c = 0;
  for (std::size_t i = 0; i < store.Fields().size(); ++i) {
    if (!store.IsRepeatedCopy(i) && IsStreamedColumn(store, store.Fields()[i])) ++c;
  }
  return c;
}

// Counts every level below through CountNestedColumns, which calls back here; e.g. 3 own columns
// plus one nested store of 2 gives 5.
std::uint32_t ColumnCount(const DSBase& store) {
  return OwnColumnCount(store) + CountNestedColumns(store.Links());
}

// Linear search; the first link with the field number wins, and nullptr means none.
const NestedLink* FindLink(const DSBase& store, std::uint32_t field_number) {
  for (const NestedLink& link : store.Links()) {
    if (link.field_number == field_number) return &link;
  }
  return nullptr;
}

// Only the low 16 bits travel, so 70000 would be written as 4464.
PacketResult AddU16Attribute(DatapacketWrite& w, const char* name, std::uint32_t value) {
  const auto v = static_cast<std::uint16_t>(value);
  return w.AddPacketAttribute(kColumnArea, name, kU16Type, 2, &v);
}

// Writes SUBTYPE, DECIMALS, WIDTH and CALCULATED in that order, each only when it applies, and
// stops at the first writer failure.
PacketResult WriteColumnAttributes(const FieldDescriptor& f, DatapacketWrite& w) {
  if (f.subtype != 0) {
    // A subtype code missing from the name table writes no SUBTYPE at all.
    if (std::optional<std::string_view> name = SubtypeName(f.subtype)) {
      // u16 (length + 1), the name, its zero: the in-memory form of a Varying text.
      std::array<std::uint8_t, 2 + 32> value{};
      // The count includes the trailing zero, which the zero-initialised array already holds; for
      // "Text" n is 5 and 7 bytes are passed (2 prefix, 4 letters, 1 zero).
      const auto n = static_cast<std::uint16_t>(name->size() + 1);
      std::memcpy(value.data(), &n, 2);
      std::memcpy(value.data() + 2, name->data(), name->size());
      if (PacketResult r =
              w.AddPacketAttribute(kColumnArea, "SUBTYPE", kTextParamType,
                                   static_cast<std::uint32_t>(name->size() + 3), value.data());
          r != PacketResult::kOk) {
        return r;
      }
    }
  }
  // ADT and array columns never get DECIMALS, even when units2 is set.
  if (f.units2 != 0 && f.type != kStoreAdt && f.type != kStoreArray) {
    if (PacketResult r = AddU16Attribute(w, "DECIMALS", f.units2); r != PacketResult::kOk) return r;
  }
  if (f.units1 != 0 && HasWidthParameter(f.type)) {
    if (PacketResult r = AddU16Attribute(w, "WIDTH", f.units1); r != PacketResult::kOk) return r;
  }
  // Every non-data field gets CALCULATED unless it carries the link-field attribute.
  if (f.kind != kFieldKindData && (f.attributes & kFieldLinkField) == 0) {
    if (PacketResult r = AddU16Attribute(w, "CALCULATED", 1); r != PacketResult::kOk) return r;
  }
  return PacketResult::kOk;
}

// Writes, in list order, each parameter whose key matches. On failure *written holds how many went
// out before it.
PacketResult WriteStoredAttributes(const std::vector<StoredParameter>& list, std::uint32_t key,
                                   DatapacketWrite& w, std::uint32_t* written) {
  std::uint32_t count = 0;
  std::vector<std::uint8_t> buffer;
  for (const StoredParameter& p : list) {
    if (p.key != key) continue;
    const auto length = static_cast<std::uint32_t>(p.value.size());
    buffer.clear();
    // The codec, not the Varying bit alone, decides whether the value travels behind a
    // prefix: the reader measured the stored value with the same codec, so a type word that
    // sets Varying on a class with a fixed form (a nested-table count, say) comes out as the
    // bytes that came in.
    ValueCodec codec;
    const bool known = CreateValueCodec(p.type, codec) == PacketResult::kOk;
    if (known && codec.IsPrefixed()) {
      // The writer wants the value behind its own length prefix.
      buffer.resize(codec.size + p.value.size());
      // The prefix is the first codec.size bytes of the 32-bit length; a 1-byte prefix over 10
      // bytes of value gives 0x0A followed by the value.
      const std::uint32_t le = length;
      std::memcpy(buffer.data(), &le, codec.size);
      std::copy(p.value.begin(), p.value.end(), buffer.begin() + codec.size);
    } else {
      // A type the codec does not know passes its stored bytes unchanged.
      buffer = p.value;
      // A fixed-width value shorter than its type would make the writer read past it.
      if (known && codec.IsFixedWidth() && buffer.size() < codec.size) {
        buffer.resize(codec.size, 0);
      }
    }
    if (PacketResult r =
            w.AddPacketAttribute(key == 0 ? kDatasetArea : kColumnArea, p.name.c_str(), p.type,
                                 static_cast<std::uint32_t>(buffer.size()), buffer.data());
        r != PacketResult::kOk) {
      if (written != nullptr) *written = count;
      return r;
    }
    ++count;
  }
  if (written != nullptr) *written = count;
  return PacketResult::kOk;
}

// The buffer has room for 4-byte items, which also covers 2-byte ones. PackArrayAttribute shrinks
// room to the bytes used and turns item_type into the type word given to the writer; 3 items of
// kItemInt16 use 10 of the 16 bytes.
PacketResult AddArrayAttribute(DatapacketWrite& w, const char* name,
                               std::span<const std::uint32_t> items, std::uint32_t item_type) {
  std::vector<std::uint8_t> buffer(4 + items.size() * 4);
  auto room = static_cast<std::uint32_t>(buffer.size());
  if (PacketResult r = PackArrayAttribute(items, item_type, buffer.data(), room);
      r != PacketResult::kOk) {
    return r;
  }
  return w.AddPacketAttribute(kDatasetArea, name, item_type, room, buffer.data());
}

// The caller must ensure DefaultOrder() is non-null. Each item is a key field number OR-ed with
// its descending and case flags. More than kMaxIndexKeys keys do not fit kKeyArrayRoom and return
// kNotApplicable.
PacketResult WriteKeyAttributes(const DSBase& store, DatapacketWrite& w) {
  const StoreIndex& index = *store.DefaultOrder();
  std::vector<std::uint32_t> items;
  for (const IndexKey& k : index.keys) {
    items.push_back(k.field | (k.descending ? kKeyDescending : 0) |
                    (k.case_insensitive ? kKeyCaseInsensitive : 0));
  }
  std::array<std::uint8_t, kKeyArrayRoom> buffer{};
  std::uint32_t type = kItemUInt16;
  std::uint32_t room = kKeyArrayRoom;
  if (PacketResult r = PackArrayAttribute(items, type, buffer.data(), room);
      r != PacketResult::kOk) {
    return r;
  }
  if (PacketResult r =
          w.AddPacketAttribute(kDatasetArea, "DEFAULT_ORDER", type, room, buffer.data());
      r != PacketResult::kOk) {
    return r;
  }
  if (index.unique_kind == kIndexNotUnique) return PacketResult::kOk;
  // The unique-key array holds bare field numbers, so the order flags are masked off.
  for (std::uint32_t& item : items) item &= kKeyFieldMask;
  // The previous pack call rewrote type and room, so both are reset before reusing the buffer.
  type = kItemUInt16;
  room = kKeyArrayRoom;
  if (PacketResult r = PackArrayAttribute(items, type, buffer.data(), room);
      r != PacketResult::kOk) {
    return r;
  }
  const char* name = index.unique_kind == kIndexPrimary ? "PRIMARY_KEY" : "UNIQUE_KEY";
  return w.AddPacketAttribute(kDatasetArea, name, type, room, buffer.data());
}

// A delta store skips the order, change-log, autoinc and field-link attributes and writes only its
// stored key-0 parameters.
PacketResult WriteDatasetAttributes(const DSBase& store, DatapacketWrite& w) {
  if (!store.IsDelta()) {
    // The default order is written only when it was defined on the store itself.
    if (store.DefaultOrder() && store.DefaultOrderDefinedOnStore()) {
      if (PacketResult r = WriteKeyAttributes(store, w); r != PacketResult::kOk) return r;
    }
    if (!store.ChangeLog().empty()) {
      std::vector<std::uint32_t> items;
      items.reserve(store.ChangeLog().size() * 3);
      for (const ChangeLogEntry& e : store.ChangeLog()) {
        // Three items per entry; 2 entries become 6 u32 items: record, previous, kind, record,
        // previous, kind.
        items.insert(items.end(), {e.record, e.previous, e.kind});
      }
      if (PacketResult r = AddArrayAttribute(w, "CHANGE_LOG", items, kItemUInt32);
          r != PacketResult::kOk) {
        return r;
      }
    }
    // AutoincField 0 means the store has no autoinc column.
    if (store.AutoincField() != 0) {
      const std::uint32_t next = store.AutoincNext();
      if (PacketResult r = w.AddPacketAttribute(kDatasetArea, "AUTOINCVALUE", kI32Type, 4, &next);
          r != PacketResult::kOk) {
        return r;
      }
    }
    // One MD_FIELDLINKS per link with pairs: the link's field number, then every first member,
    // then every second member; link 7 with pairs (1,3),(2,4) gives 7,1,2,3,4.
    for (const NestedLink& link : store.Links()) {
      if (link.pairs.empty()) continue;
      std::vector<std::uint32_t> items{link.field_number};
      for (const auto& p : link.pairs) items.push_back(p.first);
      for (const auto& p : link.pairs) items.push_back(p.second);
      if (PacketResult r = AddArrayAttribute(w, "MD_FIELDLINKS", items, kItemInt16);
          r != PacketResult::kOk) {
        return r;
      }
    }
  }
  std::uint32_t written = 0;
  const PacketResult result = WriteStoredAttributes(store.Parameters(), 0, w, &written);
  // The closing call is made for every nested level, and for level 0 only when no key-0 parameter
  // was written, and only after success.
  if (result == PacketResult::kOk && (store.Parent() != nullptr || written == 0)) {
    // The closing call of the level; its answer does not change ours.
    (void)w.AddPacketAttribute(kDatasetArea, nullptr, 0, 0, nullptr);
  }
  return result;
}

// Streams columns depth-first: a nested column is followed at once by its store's columns and
// dataset attributes. f is a copy, so its size can be set to the nested column count without
// changing the store, while WriteColumnAttributes still reads the unmodified descriptor.
PacketResult WritePacketColumns(const DSBase& store, DatapacketWrite& w) {
  for (std::size_t i = 0; i < store.Fields().size(); ++i) {
    if (store.IsRepeatedCopy(i)) continue;
    FieldDescriptor f = store.Fields()[i];
    if (!IsStreamedColumn(store, f)) continue;
    const NestedLink* link = nullptr;
    if (f.type == kStoreNested) {
      link = FindLink(store, f.field_number);
      // A nested column without a link or a nested store makes the whole stream fail.
      if (link == nullptr || !link->store) return PacketResult::kNotApplicable;
      // The column's size counts every column entry below it; a nested level without
      // any column could not be read back, like a table without columns.
      f.units1 = ColumnCount(*link->store);
      if (OwnColumnCount(*link->store) == 0) return PacketResult::kNotApplicable;
    }
    if (PacketResult r = w.AddPacketColumn(ColumnDescriptorFromField(f)); r != PacketResult::kOk) {
      return r;
    }
    if (PacketResult r = WriteColumnAttributes(store.Fields()[i], w); r != PacketResult::kOk)
      return r;
    if (PacketResult r = WriteStoredAttributes(store.Parameters(), f.field_number, w, nullptr);
        r != PacketResult::kOk) {
      return r;
    }
    if (link != nullptr) {
      if (PacketResult r = WritePacketColumns(*link->store, w); r != PacketResult::kOk) return r;
      if (PacketResult r = WriteDatasetAttributes(*link->store, w); r != PacketResult::kOk)
        return r;
    }
  }
  return PacketResult::kOk;
}

// The total must fit the 16-bit count the writer takes, so 0 or more than 65535 columns give
// kNotApplicable.
PacketResult CreatePacketWriter(const DSBase& store, DatapacketWrite& w) {
  const std::uint32_t c = ColumnCount(store);
  if (c == 0 || c > 0xFFFF) return PacketResult::kNotApplicable;
  if (!store.MetadataLeftOut()) {
    if (PacketResult r = w.SetPacketXmlMode(store.XmlMode()); r != PacketResult::kOk) return r;
    return w.BeginPacket(3, static_cast<std::uint16_t>(c));
  }
  // Rows only, for the level-0 columns: the provider side's form.
  std::vector<ColumnDescriptor> columns;
  for (std::size_t i = 0; i < store.Fields().size(); ++i) {
    if (!store.IsRepeatedCopy(i) && IsStreamedColumn(store, store.Fields()[i])) {
      columns.push_back(ColumnDescriptorFromField(store.Fields()[i]));
    }
  }
  return w.BeginPacketWithColumns(3, static_cast<std::uint16_t>(columns.size()), columns.data());
}

}  // namespace

// The Varying prefix is 1 byte below a length of 255 and 2 bytes from there on: text of 20 gets 1,
// text of 300 gets 2. Object columns carry units1 as their size, and kStoreUnknown returns its
// length as the type word.
std::uint32_t FieldTypeToPacketType(std::uint32_t type, std::uint32_t length,
                                    std::uint32_t units1) {
  const std::uint32_t w = length < 255 ? 1 : 2;  // Varying prefix width
  switch (type) {
    case kStoreUnknown:
      return length;
    case kStoreText:
      return MakeTypeWord(kClassString, w, kTypeVarying);
    case kStoreDate:
      return MakeTypeWord(kClassDate, 4);
    case kStoreBlob:
      return MakeTypeWord(kClassBytes, 4, kTypeVarying);
    case kStoreBoolean:
      return MakeTypeWord(kClassBoolean, 2);
    case kStoreInt16:
      return MakeTypeWord(kClassInteger, 2);
    case kStoreInt32:
      return MakeTypeWord(kClassInteger, 4);
    case kStoreFloat:
      return MakeTypeWord(kClassFloat, 8);
    case kStoreBcd:
      return MakeTypeWord(kClassBcd, length);
    case kStoreBytes:
      return MakeTypeWord(kClassBytes, length);
    case kStoreTime:
      return MakeTypeWord(kClassTime, 4);
    case kStoreDateTime:
      return MakeTypeWord(kClassDateTime, 8);
    case kStoreUInt16:
      return MakeTypeWord(kClassUnsigned, 2);
    case kStoreUInt32:
      return MakeTypeWord(kClassUnsigned, 4);
    case kStoreFloat80:
      return MakeTypeWord(kClassFloat, 10);
    case kStoreVarBytes:
      return MakeTypeWord(kClassBytes, w, kTypeVarying);
    case kStoreInt64:
      return MakeTypeWord(kClassInteger, 8);
    case kStoreUInt64:
      return MakeTypeWord(kClassUnsigned, 8);
    case kStoreAdt:
      return MakeTypeWord(kClassAdt, units1, kTypeObjectColumn);
    case kStoreArray:
      return MakeTypeWord(kClassArray, units1, kTypeObjectColumn | kTypeArrayColumn);
    case kStoreReference:
      return MakeTypeWord(kClassReference, units1, kTypeObjectColumn);
    case kStoreNested:
      return MakeTypeWord(kClassNested, units1, kTypeObjectColumn | kTypeNestedColumn);
    case kStoreSqlTimestamp:
      return MakeTypeWord(kClassSqlTimestamp, 16);
    case kStoreFmtBcd:
      return MakeTypeWord(kClassFmtBcd, length);
    case kStoreInt8:
      return MakeTypeWord(kClassInteger, 1);
    case kStoreUInt8:
      return MakeTypeWord(kClassUnsigned, 1);
    case kStoreBoolean8:
      return MakeTypeWord(kClassBoolean, 1);
    case kStoreBoolean32:
      return MakeTypeWord(kClassBoolean, 4);
    case kStoreWideText:
      return MakeTypeWord(kClassWideString, w, kTypeVarying);
    default:
      return 0;  // 16, 17 and unknown codes have no packet form
  }
}

// Only the low 16 bits of the field attributes become column attributes.
ColumnDescriptor ColumnDescriptorFromField(const FieldDescriptor& field) {
  return MakeColumnDescriptor(field.Name(),
                              FieldTypeToPacketType(field.type, field.length, field.units1),
                              static_cast<std::uint16_t>(field.attributes & 0xFFFF));
}

// Lays out a u32 count followed by each item's low 2 or 4 bytes. room gives the space on entry and
// the bytes used on return, and item_type comes back as the packet type word; 3 items of type 12
// need 10 bytes and give an unsigned 2-byte array type.
PacketResult PackArrayAttribute(std::span<const std::uint32_t> items, std::uint32_t& item_type,
                                std::uint8_t* buffer, std::uint32_t& room) {
  const std::uint32_t width = (item_type == kItemInt16 || item_type == kItemUInt16) ? 2 : 4;
  const std::uint64_t needed = 4 + std::uint64_t{items.size()} * width;
  // When room is too small nothing is written, and room and item_type stay unchanged.
  if (room < needed) return PacketResult::kNotApplicable;
  const auto count = static_cast<std::uint32_t>(items.size());
  std::memcpy(buffer, &count, 4);
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::memcpy(buffer + 4 + i * width, &items[i], width);  // the low bytes (little-endian)
  }
  room = static_cast<std::uint32_t>(needed);
  // Types 5 and 6 are signed; 12, 13 and any other type are unsigned.
  const bool is_signed = item_type == kItemInt16 || item_type == 6;
  item_type = MakeTypeWord(is_signed ? kClassInteger : kClassUnsigned, width, kTypeArrayValue);
  return PacketResult::kOk;
}

// Links without a nested store add nothing.
std::uint32_t CountNestedColumns(const std::vector<NestedLink>& links) {
  std::uint32_t c = 0;
  for (const NestedLink& link : links) {
    if (link.store) c += ColumnCount(*link.store);
  }
  return c;
}

// Rows are in store_export_rows.cpp.
PacketResult WritePacketRows(const DSBase& store, DatapacketWrite& w, std::uint32_t n, bool skip,
                             const std::uint32_t* list);

// Clearing the packet first means every failure path returns it empty. A store without a field
// table gives kPacketMismatch, and an allocation failure anywhere in the write gives kOutOfMemory.
PacketResult StreamDataPacket(DSBase& store, PacketArray& packet) {
  std::lock_guard<std::recursive_mutex> guard(store.lock_);
  packet = PacketArray();
  if (!store.HasFieldTable()) return PacketResult::kPacketMismatch;
  try {
    DatapacketWrite w;
    if (PacketResult r = CreatePacketWriter(store, w); r != PacketResult::kOk) return r;
    if (!store.MetadataLeftOut()) {
      if (PacketResult r = WritePacketColumns(store, w); r != PacketResult::kOk) return r;
      if (PacketResult r = WriteDatasetAttributes(store, w); r != PacketResult::kOk) return r;
    }
    // Rows follow store.Order() only when skipping and that order is non-empty; otherwise every
    // slot up to SlotCount is passed, as always happens when a change log exists and metadata is
    // written.
    const bool skip = store.ChangeLog().empty() || store.MetadataLeftOut();
    PacketResult r;
    if (skip && !store.Order().empty()) {
      r = WritePacketRows(store, w, static_cast<std::uint32_t>(store.Order().size()), skip,
                          store.Order().data());
    } else {
      r = WritePacketRows(store, w, store.SlotCount(), skip, nullptr);
    }
    if (r != PacketResult::kOk) return r;
    return w.TakePacket(packet);
  } catch (const std::bad_alloc&) {
    return PacketResult::kOutOfMemory;
  }
}

}  // namespace tolva
