/*
 * Implements the record store declared in ds_base.h: it lays each record out from the field table,
 * appends and grows fixed-size slots in one byte vector, and keeps text values out of line in a
 * shared byte string. With change logging on, it keeps a record's prior version in an extra slot.
 * The slot vector and the text bytes together are capped at kMaxStoreBytes. The field table must
 * be set (DefineFields or the import) before any record is added, since every slot offset is
 * derived from record_size_.
 */
#include "wire/dataset/ds_base.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolva {

// strnlen stops at the array's length, so a name that fills the whole array without a zero still
// yields a bounded view.
std::string_view FieldDescriptor::Name() const {
  return std::string_view(name, strnlen(name, kMaxColumnNameLength));
}

// Zero-fills first, so a shorter name leaves its terminator and no trace of an earlier, longer
// name.
void FieldDescriptor::SetName(std::string_view text) {
  std::memset(name, 0, sizeof(name));
  std::memcpy(name, text.data(), std::min(text.size(), kMaxColumnNameLength));
}

DSBase::DSBase() = default;
DSBase::~DSBase() = default;

// Example: an Int32 of length 4 and a text field of length 21 get offsets 0 and 4, because the
// text takes only its 8-byte slot. That puts the state bytes at 12 and 13 and makes record_size_
// 14.
PacketResult DSBase::ComputeRecordLayout() {
  std::uint32_t offset = 0;
  for (FieldDescriptor& f : fields_) {
    const bool structured = f.type == kStoreAdt || f.type == kStoreArray;
    // ADT and array fields may have length 0 because their children carry the values.
    if (f.length > kMaxFieldLength || (f.length == 0 && !structured)) {
      return PacketResult::kInvalidFieldType;
    }
    f.offset = offset;
    offset += SlotBytes(f);
  }
  // The state bytes follow all values, one per field in field order.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    fields_[i].null_offset = offset + static_cast<std::uint32_t>(i);
  }
  record_size_ = offset + static_cast<std::uint32_t>(fields_.size());
  return PacketResult::kOk;
}

// Numbers fields from 1 in table order and marks none of them as a repeated copy. The client form
// and the read count both equal the full table size.
void DSBase::DefineFields(std::vector<FieldDescriptor> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i].field_number = static_cast<std::uint16_t>(i + 1);
  }
  fields_ = std::move(fields);
  repeated_.assign(fields_.size(), false);
  client_field_count_ = fields_read_ = static_cast<std::uint32_t>(fields_.size());
  (void)ComputeRecordLayout();
  default_order_ = StoreIndex{"DEFAULT_ORDER", {}, kIndexNotUnique};
}

// Copies only the field table and layout, not the records, blobs or order. A delta shows every
// record and never logs.
void DSBase::MakeDeltaOf(const DSBase& source) {
  fields_ = source.fields_;
  repeated_ = source.repeated_;
  client_field_count_ = source.client_field_count_;
  fields_read_ = source.fields_read_;
  record_size_ = source.record_size_;
  delta_ = true;
  log_changes_ = false;
}

// Numbering for auto-increment and links restarts at 1. The switches (delta, logging, XML mode,
// parent, reader state) are left untouched.
void DSBase::ClearAll() {
  fields_.clear();
  repeated_.clear();
  client_field_count_ = fields_read_ = record_size_ = 0;
  slots_.clear();
  slot_count_ = 0;
  blobs_.clear();
  texts_.clear();
  change_log_.clear();
  default_order_.reset();
  default_order_defined_on_store_ = false;
  order_.clear();
  indexes_.clear();
  autoinc_field_ = 0;
  autoinc_next_ = 1;
  parameters_.clear();
  links_.clear();
  link_field_ = 0;
  next_link_ = 1;
  constraints_.clear();
  visible_count_ = 0;
}

// Each slot takes record_size_ + 1 bytes, the extra one being its attribute byte.
void DSBase::ReserveSlots(std::size_t more) {
  try {
    slots_.reserve(slots_.size() + more * (record_size_ + std::size_t{1}));
  } catch (const std::exception&) {
    // Only a hint: appending grows the slots one by one instead.
  }
}

void DSBase::ReserveTexts(std::size_t more) {
  try {
    texts_.reserve(texts_.size() + more);
  } catch (const std::exception&) {
    // Appending grows the texts as it goes instead.
  }
}

// Answers 0 on failure, which works because slot numbers start at 1. The cap counts slots and text
// bytes together, so long texts also limit the number of rows.
std::uint32_t DSBase::AppendSlot(const std::uint8_t* record, std::uint8_t attribute) {
  if (slot_count_ == UINT32_MAX - 1 ||
      slots_.size() + texts_.size() + record_size_ + 1 > kMaxStoreBytes) {
    return 0;
  }
  try {
    slots_.push_back(attribute);
    slots_.insert(slots_.end(), record, record + record_size_);
  } catch (const std::bad_alloc&) {
    // SlotAt(slot_count_ + 1) is the end of the last complete slot, so this drops whatever part of
    // the new slot was pushed before the allocation failed.
    slots_.resize(SlotAt(slot_count_ + 1));
    return 0;
  }
  return ++slot_count_;
}

std::uint32_t DSBase::AppendRecord(const std::uint8_t* record, std::uint8_t attribute) {
  const std::uint32_t r = AppendSlot(record, attribute);
  // Prior, deleted and free slots stay out of the order. visible_count_ is not changed here.
  if (r != 0 && IsVisible(r)) order_.push_back(r);
  return r;
}

bool DSBase::GrowSlots(std::uint32_t count) {
  // Never shrinks; asking for no more slots than exist succeeds at once.
  if (count <= slot_count_) return true;
  if (static_cast<std::uint64_t>(count) * (record_size_ + 1) + texts_.size() > kMaxStoreBytes) {
    return false;
  }
  try {
    slots_.resize(static_cast<std::size_t>(count) * (record_size_ + 1), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // New slots come zeroed from resize; each is then marked free so IsVisible skips it.
  for (std::uint32_t r = slot_count_ + 1; r <= count; ++r) Attribute(r) = kStatusFree;
  slot_count_ = count;
  return true;
}

std::string_view DSBase::StoredText(const std::uint8_t* value) const {
  std::uint32_t at = 0;
  std::uint32_t size = 0;
  std::memcpy(&at, value, 4);
  std::memcpy(&size, value + 4, 4);
  // Rejects a slot whose range falls outside texts_. Example: at 10 and size 5 with 12 text bytes
  // gives 5 > 2, so the answer is empty, as it is for size 0.
  if (size == 0 || at > texts_.size() || size > texts_.size() - at) return {};
  return std::string_view(texts_).substr(at, size);
}

// Appends and never rewrites, so earlier slots keep pointing at valid bytes. An empty value is
// stored as offset 0 and size 0, since size is 0 then.
void DSBase::StoreText(std::uint8_t* value, std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  const auto at = static_cast<std::uint32_t>(texts_.size());
  const auto size = static_cast<std::uint32_t>(bytes.size());
  texts_.append(bytes);
  std::memcpy(value, size == 0 ? &size : &at, 4);
  std::memcpy(value + 4, &size, 4);
}

bool DSBase::SameValue(const std::uint8_t* a, const std::uint8_t* b,
                       const FieldDescriptor& f) const {
  // Text slots are compared by their bytes, because equal texts stored twice sit at different
  // offsets.
  if (f.type == kStoreText) return StoredText(a + f.offset) == StoredText(b + f.offset);
  return std::memcmp(a + f.offset, b + f.offset, SlotBytes(f)) == 0;
}

// Whole-record memcmp is the fast path. Otherwise each field is compared by state and value, which
// lets text slots with different offsets but equal bytes match.
bool DSBase::SameRecord(const std::uint8_t* a, const std::uint8_t* b) const {
  if (std::memcmp(a, b, record_size_) == 0) return true;
  for (const FieldDescriptor& f : fields_) {
    if (a[f.null_offset] != b[f.null_offset] || !SameValue(a, b, f)) return false;
  }
  return true;
}

bool DSBase::IsVisible(std::uint32_t r) const {
  return delta_ || (Attribute(r) & (kStatusPrior | kStatusDeleted | kStatusFree)) == 0;
}

// Values start zeroed and every state blank; the attribute marks an insert only when logging.
std::uint32_t DSBase::InsertRecord() {
  std::vector<std::uint8_t> record(record_size_, 0);
  for (const FieldDescriptor& f : fields_) record[f.null_offset] = kStateBlank;
  const std::uint8_t attribute = log_changes_ ? kStatusInserted : 0;
  const std::uint32_t r = AppendSlot(record.data(), attribute);
  if (r == 0) return 0;
  if (log_changes_) change_log_.push_back({r, 0, kChangeInsert});
  order_.push_back(r);
  ++visible_count_;
  return r;
}

PacketResult DSBase::ModifyRecord(std::uint32_t r, const std::uint8_t* record) {
  // A record already marked inserted or modified is overwritten in place without another prior
  // copy, so the log keeps one modify entry pointing at the values as loaded.
  const bool first_change = (Attribute(r) & (kStatusInserted | kStatusModified)) == 0;
  if (log_changes_ && first_change) {
    // The prior version keeps the values as loaded; the record keeps its number (and so
    // its place in the order) and carries the new values. The slot is made before the
    // record is copied into it: making it may move every record.
    const std::uint32_t prior = slot_count_ + 1;
    if (!GrowSlots(prior)) return PacketResult::kOutOfMemory;
    std::memcpy(Record(prior), Record(r), record_size_);
    Attribute(prior) = kStatusPrior;
    change_log_.push_back({r, prior, kChangeModify});
    Attribute(r) |= kStatusModified;
  }
  std::memmove(Record(r), record, record_size_);
  return PacketResult::kOk;
}

std::uint32_t DSBase::AddBlob(std::span<const std::uint8_t> bytes) {
  blobs_.emplace_back(bytes.begin(), bytes.end());
  return static_cast<std::uint32_t>(blobs_.size());
}

const std::vector<std::uint8_t>* DSBase::Blob(std::uint32_t number) const {
  if (number == 0 || number > blobs_.size()) return nullptr;
  return &blobs_[number - 1];
}

// Answers the first matching entry in log order.
const ChangeLogEntry* DSBase::FindModifyEntry(std::uint32_t r) const {
  for (const ChangeLogEntry& e : change_log_) {
    if (e.kind == kChangeModify && e.record == r) return &e;
  }
  return nullptr;
}

// Example: with log entry 0 = {record 3, previous 7, modify} and r = 3, entry 0 is found, current
// becomes 7 and end becomes 0. The next search is empty, so the answer is 7.
std::uint32_t DSBase::FindFirstVersion(std::uint32_t r) const {
  // Walk back through the chain of modify entries; each step only looks at the entries
  // before the one that led there, so a cyclic log from a hostile packet still ends.
  std::size_t end = change_log_.size();
  std::uint32_t current = r;
  for (;;) {
    std::size_t found = end;
    for (std::size_t i = 0; i < end; ++i) {
      const ChangeLogEntry& e = change_log_[i];
      if (e.record == current && e.kind == kChangeModify && e.previous != 0) {
        found = i;
        break;
      }
    }
    if (found == end) return current;
    current = change_log_[found].previous;
    end = found;
  }
}

PacketResult DSBase::GetPreviousFieldValue(std::uint32_t r, std::uint32_t field_number,
                                           std::vector<std::uint8_t>& value,
                                           std::uint8_t& state) const {
  value.clear();
  state = kStateValue;
  const ChangeLogEntry* e = FindModifyEntry(r);
  // field_number is 1-based, and the previous slot must exist before it is read.
  if (e == nullptr || field_number == 0 || field_number > fields_.size() || e->previous == 0 ||
      e->previous > slot_count_) {
    return PacketResult::kNotApplicable;
  }
  const FieldDescriptor& f = fields_[field_number - 1];
  const std::uint8_t* v = Value(e->previous, f);
  value.assign(v, v + SlotBytes(f));
  state = State(e->previous, f);
  return PacketResult::kOk;
}

void DSBase::RebuildIndexes() {
  // The order is the load order of the visible records: the provider sent them sorted
  // already, and re-sorting by bytes would disagree with the database's collation.
  order_.clear();
  visible_count_ = 0;
  for (std::uint32_t r = 1; r <= slot_count_; ++r) {
    if (IsVisible(r)) order_.push_back(r);
  }
  visible_count_ = static_cast<std::uint32_t>(order_.size());
  // Nested stores are rebuilt recursively through their links.
  for (NestedLink& link : links_) {
    if (link.store) link.store->RebuildIndexes();
  }
}

// Searches the default order's name, then the other index definitions, by exact name.
bool DSBase::HasIndex(std::string_view name) const {
  if (default_order_ && default_order_->name == name) return true;
  return std::any_of(indexes_.begin(), indexes_.end(),
                     [&](const StoreIndex& i) { return i.name == name; });
}

}  // namespace tolva
