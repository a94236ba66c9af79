// The row walk of the store export: one row per record with its status, then one field per
// field of the full table (array elements repeated), nested rows inside their field.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "wire/packet/datapacket_write.h"
#include "wire/dataset/ds_base.h"

namespace tolva {

PacketResult WritePacketRows(const DSBase& store, DatapacketWrite& w, std::uint32_t n, bool skip,
                             const std::uint32_t* list);

namespace {

std::uint32_t LoadU32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The status a record goes out with, or false when it is left out.
bool RowStatusFor(const DSBase& store, std::uint8_t attribute, bool skip, std::uint8_t& s) {
  s = attribute;
  if (!skip || s == 0) return true;
  if ((s & kStatusFree) != 0) return false;
  if (!store.LogsChanges() && !store.IsDelta()) {
    if ((s & (kStatusPrior | kStatusDeleted | kStatusFree)) != 0) return false;
    s = 0;
  }
  return true;
}

PacketResult PutUnchanged(DatapacketWrite& w) {
  return w.PutPacketField(kFieldUnchanged, 0, nullptr);
}

PacketResult WriteBlobField(const DSBase& store, DatapacketWrite& w, std::uint32_t r,
                            std::uint8_t s, const FieldDescriptor& f) {
  const std::uint32_t b = LoadU32(store.Value(r, f));
  const bool reference = (b & kHeldByReference) != 0;
  if (reference && store.XmlMode() != 0) return PacketResult::kXmlDelayedFetch;
  if (store.IsDelta() && reference) return PutUnchanged(w);
  if (b != 0 && (s & kStatusModified) != 0 && !store.IsDelta()) {
    // A modified record whose blob is that of its previous version sends no copy.
    std::vector<std::uint8_t> previous;
    std::uint8_t state0 = kStateValue;
    std::uint32_t b0 = 0;
    if (store.GetPreviousFieldValue(r, f.field_number, previous, state0) == PacketResult::kOk &&
        previous.size() >= 4) {
      b0 = LoadU32(previous.data());
    }
    if (b0 == b) return PutUnchanged(w);
    if (state0 == kStateUnchanged) {
      const std::uint32_t first = store.FindFirstVersion(r);
      if (first == 0 || first > store.SlotCount() || store.State(first, f) != kStateUnchanged) {
        return PutUnchanged(w);
      }
    }
  }
  if (const std::vector<std::uint8_t>* blob = store.Blob(b)) {
    if (blob->empty()) return w.PutPacketField(kFieldValue, 0, nullptr);  // written as Blank
    return w.PutPacketField(kFieldValue, static_cast<std::uint32_t>(blob->size()), blob->data());
  }
  // Only the prefix of a blob held by reference goes out, carrying its number.
  if (reference) return w.PutPacketField(kFieldValue, b, nullptr);
  return PacketResult::kInvalidBlobHandle;
}

// The nested store's records that belong to link number `link`, in storage order, less
// those the row walk would leave out.
std::vector<std::uint32_t> DetailRecords(const DSBase& nested, bool skip, std::uint32_t link) {
  std::vector<std::uint32_t> records;
  if (nested.LinkField() == 0 || nested.LinkField() > nested.Fields().size()) return records;
  const FieldDescriptor& lf = nested.Fields()[nested.LinkField() - 1];
  for (std::uint32_t r = 1; r <= nested.SlotCount(); ++r) {
    std::uint8_t s;
    if (LoadU32(nested.Value(r, lf)) == link &&
        RowStatusFor(nested, nested.Attribute(r), skip, s)) {
      records.push_back(r);
    }
  }
  return records;
}

PacketResult WriteNestedField(const DSBase& store, DatapacketWrite& w, std::uint32_t r,
                              std::uint8_t s, bool skip, const FieldDescriptor& f) {
  const NestedLink* link = nullptr;
  for (const NestedLink& l : store.Links()) {
    if (l.field_number == f.field_number) link = &l;
  }
  if (link == nullptr || !link->store) return PacketResult::kNotApplicable;
  const DSBase& nested = *link->store;
  const std::uint32_t l = LoadU32(store.Value(r, f));
  if (l != 0 && (s & kStatusModified) != 0 && !store.IsDelta()) {
    std::vector<std::uint8_t> previous;
    std::uint8_t state0 = kStateValue;
    if (store.GetPreviousFieldValue(r, f.field_number, previous, state0) == PacketResult::kOk &&
        (state0 == kStateUnchanged || (previous.size() >= 4 && LoadU32(previous.data()) == l))) {
      return PutUnchanged(w);
    }
  }
  if (store.IsDelta() && (s & kStatusModified) != 0) return PutUnchanged(w);
  if (!store.IsDelta() && (s & kStatusDeleted) != 0 &&
      (s & (kStatusPrior | kStatusInserted)) == 0 && DetailRecords(nested, skip, l).empty()) {
    return PutUnchanged(w);
  }
  if ((l & kHeldByReference) != 0) {
    if (store.XmlMode() != 0) return PacketResult::kXmlDelayedFetch;
    const std::uint32_t count = kValueNotIncluded;
    return w.PutPacketField(kFieldValue, 4, &count);
  }
  const std::vector<std::uint32_t> records = DetailRecords(nested, skip, l);
  const auto m = static_cast<std::uint32_t>(records.size());
  if (PacketResult res = w.PutPacketField(kFieldValue, 4, &m); res != PacketResult::kOk) return res;
  return WritePacketRows(nested, w, m, skip, records.data());
}

PacketResult WriteField(const DSBase& store, DatapacketWrite& w, std::uint32_t r, std::uint8_t s,
                        bool skip, const FieldDescriptor& f) {
  if (f.field_number == store.LinkField()) {
    if (store.ChangeLog().empty()) return PacketResult::kOk;
    return w.PutPacketField(kFieldValue, 4, &r);  // the record number travels in its place
  }
  if (f.kind == kFieldKindInternal) return PacketResult::kOk;
  const std::uint8_t state = store.State(r, f);
  if (state != kStateValue) {
    return w.PutPacketField(state == kStateBlank ? kFieldBlank : kFieldUnchanged, 0, nullptr);
  }
  const std::uint8_t* value = store.Value(r, f);
  switch (f.type) {
    case kStoreText: {
      const std::string_view text = TextOfStored(store.StoredText(value));
      // An empty text is one zero byte, so that it differs from null on the wire.
      static constexpr char kZero = 0;
      if (text.empty()) return w.PutPacketField(kFieldValue, 1, &kZero);
      return w.PutPacketField(kFieldValue, static_cast<std::uint32_t>(text.size()), text.data());
    }
    case kStoreVarBytes:
    case kStoreWideText: {
      std::uint16_t length;
      std::memcpy(&length, value, 2);
      if (length == 0) return w.PutPacketField(kFieldValue, 0, nullptr);
      const std::uint32_t room = f.length >= 2 ? f.length - 2 : 0;
      const std::uint32_t cut = std::min<std::uint32_t>({length, f.units1, room});
      return w.PutPacketField(kFieldValue, cut, value + 2);
    }
    case kStoreBlob:
      return WriteBlobField(store, w, r, s, f);
    case kStoreNested:
      return WriteNestedField(store, w, r, s, skip, f);
    case kStoreBcd:
    case kStoreFmtBcd: {
      // BCD always takes 18 bytes on the wire; the store keeps fewer, so pad with zeros
      // rather than let the writer read past the value.
      std::array<std::uint8_t, kBcdWireSize> bcd{};
      std::memcpy(bcd.data(), value, std::min<std::size_t>(f.length, bcd.size()));
      return w.PutPacketField(kFieldValue, kBcdWireSize, bcd.data());
    }
    default:
      return w.PutPacketField(kFieldValue, 0, value);
  }
}

}  // namespace

PacketResult WritePacketRows(const DSBase& store, DatapacketWrite& w, std::uint32_t n, bool skip,
                             const std::uint32_t* list) {
  for (std::uint32_t k = 1; k <= n; ++k) {
    const std::uint32_t r = list != nullptr ? list[k - 1] : k;
    std::uint8_t s;
    if (!RowStatusFor(store, store.Attribute(r), skip, s)) continue;
    if (PacketResult res = w.PutPacketField(kFieldValue, 1, &s); res != PacketResult::kOk)
      return res;
    for (const FieldDescriptor& f : store.Fields()) {
      if (PacketResult res = WriteField(store, w, r, s, skip, f); res != PacketResult::kOk)
        return res;
    }
  }
  return PacketResult::kOk;
}

}  // namespace tolva
