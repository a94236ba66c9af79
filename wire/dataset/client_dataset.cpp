/*
 * Implements the client dataset's data, cursor, field and editing methods over a DSBase store that
 * holds the rows. A packet reaches the store through SetData or the saved packet: OpenFrom resets
 * the store, lets AcceptDataPacket fill it and binds field objects to its columns. Only after that
 * does it drop the saved packet and move to the first record. The cursor is an index into the
 * store's Order, and CurrentRecordNumber turns it into a record number, with 0 meaning no record.
 * Edit and Insert fill edit_buffer_, which Post writes into the store and Cancel discards; First,
 * Next and Insert post a pending edit before moving.
 */
#include "wire/dataset/client_dataset.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/ascii.h"
#include "wire/dataset/ds_base.h"
#include "wire/dataset/store_import.h"

namespace tolva {
namespace {

// A packet must be longer than its 24-byte header would allow for an empty one of any use;
// the setter refuses anything of 21 bytes or fewer outright.
constexpr std::size_t kMinPacketSize = 22;

// A code with no known text gets a hexadecimal one, so an EDBClient message is never empty; code
// 0x1F gives "Dataset store error 0x001F".
std::string StoreErrorText(PacketResult code) {
  std::string_view text = PacketResultText(code);
  if (!text.empty()) return std::string(text);
  char buffer[48];
  std::snprintf(buffer, sizeof(buffer), "Dataset store error 0x%04X", static_cast<unsigned>(code));
  return buffer;
}

}  // namespace

EDBClient::EDBClient(PacketResult code) : EDatabaseError(StoreErrorText(code)), code_(code) {}

TClientDataSet::TClientDataSet() : store_(std::make_unique<DSBase>()) {}
TClientDataSet::~TClientDataSet() = default;

// ---- Data -------------------------------------------------------------------------------

void TClientDataSet::SetData(const Variant& packet) {
  // A null value also forgets the saved packet, so a later Open raises the missing packet error
  // until new data arrives.
  if (packet.IsNull()) {
    Close();
    DropSavedPacket();
    return;
  }
  if (packet.type() != VariantType::kBytes) throw EDatabaseError(std::string(kInvalidDataPacket));
  SetData(std::span<const std::uint8_t>(packet.AsBytes()));
}

void TClientDataSet::SetData(std::span<const std::uint8_t> packet) {
  // The size check comes before Close, so a packet that is too short leaves an open dataset and
  // its saved packet untouched.
  if (packet.size() < kMinPacketSize) throw EDatabaseError(std::string(kInvalidDataPacket));
  Close();
  // `packet` may be the saved packet itself (SavedPacket()).
  const std::vector<std::uint8_t> held = DropSavedPacketKeeping(packet);
  // The store imports straight from the caller's bytes: a copy would only be dropped again
  // once the store holds the rows, after doubling the memory of a big packet meanwhile.
  // Bytes that cannot be opened stay saved, as they would have been.
  try {
    // When `packet` points into the old saved buffer, `held` keeps that buffer alive during the
    // import; it is released when SetData returns.
    OpenFrom(packet);
  } catch (...) {
    // The caller's bytes become the saved packet, so a later Open can retry; bytes from the old
    // saved buffer are still readable here because `held` owns them.
    saved_packet_.assign(packet.begin(), packet.end());
    has_saved_packet_ = true;
    throw;
  }
}

std::vector<std::uint8_t> TClientDataSet::DropSavedPacketKeeping(
    std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> held;
  // std::less gives a total order on pointers, so comparing `bytes` with an unrelated buffer is
  // well defined, unlike a raw <.
  const std::less<const std::uint8_t*> before;
  const std::uint8_t* begin = saved_packet_.data();
  // `bytes` lie in the packet when their start is in [begin, begin + size): with 100 saved bytes,
  // a start at begin + 40 is kept and one at begin + 100 is not; an empty span is never kept.
  if (!bytes.empty() && !before(bytes.data(), begin) &&
      before(bytes.data(), begin + saved_packet_.size())) {
    held.swap(saved_packet_);  // the buffer, and so `bytes`, stays where it is
  }
  DropSavedPacket();
  return held;
}

Variant TClientDataSet::Data() {
  if (Active()) {
    Post();
    StoreDataPacket(kPacketFormatBinary);
    // The moved-from vector is left valid but unspecified; DropSavedPacket then empties it and
    // clears the flag, and the dataset stays open.
    std::vector<std::uint8_t> bytes = std::move(saved_packet_);
    DropSavedPacket();
    return Variant::Bytes(std::move(bytes));
  }
  // A closed dataset hands out a copy and keeps its saved packet.
  if (has_saved_packet_) return Variant::Bytes(saved_packet_);
  return {};
}

// ---- State and cursor -------------------------------------------------------------------

void TClientDataSet::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    OpenFromSavedPacket();
    return;
  }
  // A pending edit or insert is discarded, not posted.
  state_ = TDataSetState::dsInactive;
  edit_buffer_.clear();
  // Fields made for the rows go with them; fields added from outside stay, unbound.
  fields_.resize(persistent_fields_);
  // A field_no_ of 0 marks a field as unbound; BindFields sets 1-based column numbers again on the
  // next open.
  for (auto& f : fields_) f->field_no_ = 0;
  ResetStore();
}

// With a new empty store, Order is empty, so Eof holds and CurrentRecordNumber returns 0.
void TClientDataSet::ResetStore() {
  store_ = std::make_unique<DSBase>();
  cursor_ = 0;
  eof_ = true;
}

void TClientDataSet::OpenFromSavedPacket() {
  if (!has_saved_packet_) throw EDatabaseError("Missing data provider or data packet");
  OpenFrom(saved_packet_);
}

void TClientDataSet::OpenFrom(std::span<const std::uint8_t> packet) {
  ResetStore();
  const PacketResult r = AcceptDataPacket(*store_, packet, true);
  if (r != PacketResult::kOk) {
    // The import may have left rows behind; the store is reset before throwing, and state_ is
    // still dsInactive.
    ResetStore();
    throw EDBClient(r);
  }
  try {
    BindFields();
  } catch (...) {
    // Removes any fields made for columns before the failure; only the AddField fields remain.
    fields_.resize(persistent_fields_);
    ResetStore();
    throw;
  }
  // Each open makes a new store, so the dataset's logging setting is passed on every time.
  store_->SetChangeLogging(log_changes_);
  state_ = TDataSetState::dsBrowse;
  DropSavedPacket();  // the store holds the rows now
  // state_ is already dsBrowse, so First posts nothing and only sets eof_ from whether any record
  // is visible.
  First();
}

void TClientDataSet::BindFields() {
  const DSBase& s = *store_;
  // Only top-level columns are bound: not a repeated copy and with no parent column.
  auto bindable = [&](std::size_t i) {
    return !s.IsRepeatedCopy(i) && s.Fields()[i].parent_number == 0;
  };
  if (persistent_fields_ == 0) {
    for (std::size_t i = 0; i < s.Fields().size(); ++i) {
      if (!bindable(i)) continue;
      // CreateFieldForColumn may return null, and such a column then gets no field.
      if (std::unique_ptr<TField> f = CreateFieldForColumn(s, s.Fields()[i])) {
        f->dataset_ = this;
        f->field_no_ = static_cast<int>(i + 1);
        fields_.push_back(std::move(f));
      }
    }
    return;
  }
  // Fields read back from component text must match their columns in class and size.
  for (std::size_t k = 0; k < persistent_fields_; ++k) {
    TField& field = *fields_[k];
    std::size_t found = s.Fields().size();
    // The loop stops at the first case-insensitive name match, so among duplicate names the
    // earlier column wins.
    for (std::size_t i = 0; i < s.Fields().size() && found == s.Fields().size(); ++i) {
      if (bindable(i) && EqualsIgnoringAsciiCase(s.Fields()[i].Name(), field.FieldName()))
        found = i;
    }
    if (found == s.Fields().size()) {
      throw EDatabaseError("Field '" + field.FieldName() + "' not found");
    }
    std::unique_ptr<TField> column = CreateFieldForColumn(s, s.Fields()[found]);
    // Class names must match exactly; a column with no field class reports "actual: none".
    if (!column || column->ClassName() != field.ClassName()) {
      throw EDatabaseError("Type mismatch for field '" + field.FieldName() +
                           "', expecting: " + std::string(field.ClassName()) +
                           " actual: " + std::string(column ? column->ClassName() : "none"));
    }
    // Size is the width of text and bytes fields and the scale of decimals: each changes how
    // the column's values are read, so a field that disagrees cannot show them.
    const bool sized = dynamic_cast<const TStringField*>(&field) != nullptr ||
                       dynamic_cast<const TBCDField*>(&field) != nullptr ||
                       dynamic_cast<const TBytesField*>(&field) != nullptr;
    if (sized && column->Size() != field.Size()) {
      throw EDatabaseError("Size mismatch for field '" + field.FieldName() +
                           "', expecting: " + std::to_string(field.Size()) +
                           " actual: " + std::to_string(column->Size()));
    }
    field.dataset_ = this;
    field.field_no_ = static_cast<int>(found + 1);
  }
}

void TClientDataSet::First() {
  if (!Active()) throw EDatabaseError(std::string(kDataSetClosed));
  if (state_ != TDataSetState::dsBrowse) Post();
  cursor_ = 0;
  eof_ = store_->Order().empty();
}

void TClientDataSet::Next() {
  if (!Active()) throw EDatabaseError(std::string(kDataSetClosed));
  if (state_ != TDataSetState::dsBrowse) Post();
  // With 3 visible records and cursor_ at 2, Next leaves cursor_ at 2 and sets eof_; the cursor
  // never passes the last index.
  if (cursor_ + 1 < store_->Order().size()) {
    ++cursor_;
  } else {
    eof_ = true;  // the last record stays current
  }
}

// A closed dataset counts as at its end, so a First/Eof/Next loop over it does nothing.
bool TClientDataSet::Eof() const { return !Active() || eof_; }

int TClientDataSet::RecordCount() const {
  return Active() ? static_cast<int>(store_->Order().size()) : 0;
}

std::uint32_t TClientDataSet::CurrentRecordNumber() const {
  // Both a closed dataset and a cursor past an empty Order give 0, the no-record number.
  if (!Active() || cursor_ >= store_->Order().size()) return 0;
  return store_->Order()[cursor_];
}

std::uint8_t TClientDataSet::RecordStatus() const {
  const std::uint32_t r = CurrentRecordNumber();
  return r == 0 ? 0 : store_->Attribute(r);
}

// ---- Fields -----------------------------------------------------------------------------

TField& TClientDataSet::Fields(std::size_t index) const {
  if (index >= fields_.size()) throw EDatabaseError("Field index out of range");
  return *fields_[index];
}

TField* TClientDataSet::FindField(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualsIgnoringAsciiCase(f->FieldName(), name)) return f.get();
  }
  return nullptr;
}

TField& TClientDataSet::FieldByName(std::string_view name) const {
  if (TField* f = FindField(name)) return *f;
  throw EDatabaseError("Field '" + std::string(name) + "' not found");
}

TField& TClientDataSet::AddField(std::unique_ptr<TField> field) {
  if (Active()) throw EDatabaseError("Cannot perform this operation on an open dataset");
  field->dataset_ = this;
  field->field_no_ = 0;
  // The new field goes at the end of the persistent block, keeping fields_[0..persistent_fields_)
  // as the AddField fields.
  fields_.insert(fields_.begin() + static_cast<std::ptrdiff_t>(persistent_fields_),
                 std::move(field));
  return *fields_[persistent_fields_++];
}

// ---- Editing ----------------------------------------------------------------------------

const std::uint8_t* TClientDataSet::ActiveRecord() const {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) {
    // Fields read the buffer while editing, so values not yet posted are already visible.
    return edit_buffer_.data();
  }
  const std::uint32_t r = CurrentRecordNumber();
  return r == 0 ? nullptr : store_->Record(r);
}

std::uint8_t* TClientDataSet::EditRecord() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) {
    throw EDatabaseError(std::string(kNotEditing));
  }
  return edit_buffer_.data();
}

void TClientDataSet::Edit() {
  if (!Active()) throw EDatabaseError(std::string(kDataSetClosed));
  if (state_ != TDataSetState::dsBrowse) return;
  const std::uint32_t r = CurrentRecordNumber();
  if (r == 0) {
    Insert();  // editing an empty dataset starts a new record
    return;
  }
  const std::uint8_t* record = store_->Record(r);
  // The buffer is a full copy of the record, so Cancel only has to clear it.
  edit_buffer_.assign(record, record + store_->RecordSize());
  editing_record_ = r;
  state_ = TDataSetState::dsEdit;
}

void TClientDataSet::Insert() {
  if (!Active()) throw EDatabaseError(std::string(kDataSetClosed));
  if (state_ != TDataSetState::dsBrowse) Post();
  edit_buffer_.assign(store_->RecordSize(), 0);
  // Every field starts blank: the record is zeroed, then each field's null byte is set to
  // kStateBlank.
  for (const FieldDescriptor& f : store_->Fields()) edit_buffer_[f.null_offset] = kStateBlank;
  editing_record_ = 0;
  state_ = TDataSetState::dsInsert;
}

void TClientDataSet::Post() {
  if (state_ == TDataSetState::dsEdit) {
    // A post that changes nothing logs nothing.
    if (!store_->SameRecord(store_->Record(editing_record_), edit_buffer_.data())) {
      // If ModifyRecord fails, the throw leaves the state at dsEdit with the buffer kept.
      if (PacketResult r = store_->ModifyRecord(editing_record_, edit_buffer_.data());
          r != PacketResult::kOk) {
        throw EDBClient(r);
      }
    }
  } else if (state_ == TDataSetState::dsInsert) {
    // A record number of 0 means no slot could be added, which is reported as out of memory.
    const std::uint32_t r = store_->InsertRecord();
    if (r == 0) throw EDBClient(PacketResult::kOutOfMemory);
    std::memcpy(store_->Record(r), edit_buffer_.data(), store_->RecordSize());
    // The cursor moves to the last visible position, making the inserted record current.
    cursor_ = store_->Order().size() - 1;
    eof_ = false;
  } else {
    return;
  }
  edit_buffer_.clear();
  state_ = TDataSetState::dsBrowse;
}

void TClientDataSet::Cancel() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) {
    edit_buffer_.clear();
    state_ = TDataSetState::dsBrowse;
  }
}

bool TClientDataSet::LogChanges() const { return log_changes_; }

void TClientDataSet::SetLogChanges(bool on) {
  log_changes_ = on;
  // While closed, the setting is only remembered; OpenFrom passes it to the next store.
  if (Active()) store_->SetChangeLogging(on);
}

int TClientDataSet::ChangeCount() const {
  return Active() ? static_cast<int>(store_->ChangeLog().size()) : 0;
}

void TClientDataSet::Loaded(bool streamed_active) {
  // Opening only when a packet was read means a streamed Active of True without Data raises no
  // missing packet error.
  if (streamed_active && has_saved_packet_ && !Active()) Open();
}

}  // namespace tolva
