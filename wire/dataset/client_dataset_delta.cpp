// The change packet of a client dataset: its change log turned into rows that say what to
// insert, delete and update, for the database layer to apply.

#include <cstring>

#include "wire/dataset/client_dataset.h"
#include "wire/dataset/ds_base.h"
#include "wire/dataset/store_export.h"

namespace tolva {
namespace {

std::uint32_t LoadU32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Builds the delta store row by row from the source store's records.
class DeltaBuilder {
 public:
  explicit DeltaBuilder(const DSBase& source) : source_(source) {
    delta_.MakeDeltaOf(source);
    // Column parameters ("PROVFLAGS" marks the key fields) travel with the change packet.
    for (const StoredParameter& p : source.Parameters()) {
      if (p.key != 0) delta_.AddParameter(p);
    }
    StoredParameter marker;
    marker.name = "DATASET_DELTA";
    marker.type = MakeTypeWord(kClassInteger, 4);
    marker.flags = kParamApplied;
    marker.value = {1, 0, 0, 0};
    delta_.AddParameter(std::move(marker));
  }

  // Appends record r of the source with `status`; with `prior`, fields equal to those of
  // record `prior` are marked unchanged.
  bool Emit(std::uint32_t r, std::uint8_t status, std::uint32_t prior = 0) {
    std::vector<std::uint8_t> record(source_.Record(r), source_.Record(r) + source_.RecordSize());
    for (const FieldDescriptor& f : source_.Fields()) {
      std::uint8_t& state = record[f.null_offset];
      if (f.type == kStoreText) {
        // The delta keeps its own text bytes too.
        delta_.StoreText(record.data() + f.offset, source_.StoredText(record.data() + f.offset));
      }
      if (prior != 0 && Same(r, prior, f)) {
        state = kStateUnchanged;
        continue;
      }
      if (f.type == kStoreBlob && state == kStateValue) {
        // The delta keeps its own copies of the blobs it carries.
        const std::vector<std::uint8_t>* blob = source_.Blob(LoadU32(record.data() + f.offset));
        const std::uint32_t number = blob != nullptr ? delta_.AddBlob(*blob) : 0;
        if (number == 0) state = kStateBlank;
        std::memcpy(record.data() + f.offset, &number, 4);
      }
    }
    // Every record of a delta is visible, so each joins the order.
    return delta_.AppendRecord(record.data(), status) != 0;
  }

  DSBase& delta() { return delta_; }

 private:
  bool Same(std::uint32_t a, std::uint32_t b, const FieldDescriptor& f) const {
    const std::uint8_t sa = source_.State(a, f), sb = source_.State(b, f);
    if (sa != sb) return false;
    if (sa != kStateValue) return true;
    if (f.type == kStoreBlob) {
      const auto* ba = source_.Blob(LoadU32(source_.Value(a, f)));
      const auto* bb = source_.Blob(LoadU32(source_.Value(b, f)));
      return ba != nullptr && bb != nullptr ? *ba == *bb : ba == bb;
    }
    return source_.SameValue(source_.Record(a), source_.Record(b), f);
  }

  const DSBase& source_;
  DSBase delta_;
};

}  // namespace

Variant TClientDataSet::Delta() {
  if (!Active()) throw EDatabaseError(std::string(kDataSetClosed));
  Post();
  const DSBase& s = *store_;
  if (s.ChangeLog().empty()) return {};
  if (!s.Links().empty()) {
    throw EDatabaseError("Change packets of nested datasets are not supported");
  }
  DeltaBuilder builder(s);
  bool ok = true;
  for (const ChangeLogEntry& e : s.ChangeLog()) {
    if (e.record == 0 || e.record > s.SlotCount()) continue;
    const std::uint8_t a = s.Attribute(e.record);
    switch (e.kind) {
      case kChangeInsert:
        if ((a & kStatusDeleted) == 0) ok = ok && builder.Emit(e.record, kStatusInserted);
        break;
      case kChangeModify:
        // The original values first, then the new version with its changed fields only.
        if ((a & kStatusDeleted) == 0 && e.previous != 0 && e.previous <= s.SlotCount()) {
          ok = ok && builder.Emit(e.previous, kStatusPrior) &&
               builder.Emit(e.record, kStatusModified, e.previous);
        }
        break;
      case kChangeDelete:
        if ((a & kStatusInserted) == 0) {
          const ChangeLogEntry* m = s.FindModifyEntry(e.record);
          const std::uint32_t original =
              m != nullptr && m->previous != 0 && m->previous <= s.SlotCount() ? m->previous
                                                                               : e.record;
          ok = ok && builder.Emit(original, kStatusDeleted);
        }
        break;
      default:
        break;
    }
  }
  if (!ok) throw EDBClient(PacketResult::kOutOfMemory);
  PacketArray packet;
  if (PacketResult r = StreamDataPacket(builder.delta(), packet); r != PacketResult::kOk) {
    throw EDBClient(r);
  }
  return Variant::Bytes(std::vector<std::uint8_t>(packet.data(), packet.data() + packet.size()));
}

}  // namespace tolva
