#ifndef TOLVA_WIRE_DATASET_CLIENT_DATASET_H_
#define TOLVA_WIRE_DATASET_CLIENT_DATASET_H_

// TClientDataSet: the in-memory table that every query result and every answer travels in.
// Its rows live in a DSBase store (wire/dataset/ds_base.h); it is given a data packet through
// SetData, shows the store's visible records through a cursor and field objects
// (wire/dataset/dataset_field.h), edits them with or without a change log, and hands its content
// back as a data packet (Data) or its changes as a change packet (Delta).
//
// Typical use (the table response builder):
//   TClientDataSet ds;
//   ds.SetData(packet);                // opens; one field per visible column
//   ds.SetLogChanges(false);
//   for (ds.First(); !ds.Eof(); ds.Next()) {
//     ds.Edit(); ds.FieldByName("cid").SetAsString(cid); ds.Post();
//   }
//   Variant out = ds.Data();           // the packet with the edited rows
//
// Component streaming hooks: PublishedProperties of each field (wire/dataset/dataset_field.h),
// DataPropertyStored, WriteDataProperty / ReadDataProperty (the "Data" value: u32 length,
// then the packet), AddField for fields read back before the packet opens, and Loaded.
//
// Errors: EDatabaseError (wire/dataset/dataset_field.h) for misuse and bad values; EDBClient for a
// failure code of the store's packet engine. A TClientDataSet is not thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/dataset/dataset_field.h"
#include "wire/packet/packet_array.h"
#include "wire/packet/packet_result.h"
#include "wire/dataset/variant.h"

namespace tolva {

class DSBase;

// A failure code of the store, with its text ("Mismatch in datapacket.", ...).
class EDBClient : public EDatabaseError {
 public:
  explicit EDBClient(PacketResult code);
  PacketResult code() const { return code_; }

 private:
  PacketResult code_;
};

enum class TDataSetState : std::uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };

// Packet formats of StoreDataPacket / WritePacketToStream.
inline constexpr int kPacketFormatBinary = 0;
inline constexpr int kPacketFormatXml = 1;
inline constexpr int kPacketFormatXmlUtf8 = 2;

// Texts of the errors the dataset raises.
inline constexpr std::string_view kInvalidDataPacket = "Invalid data packet";
inline constexpr std::string_view kDataSetClosed =
    "Cannot perform this operation on a closed dataset";
inline constexpr std::string_view kNotEditing = "Dataset not in edit or insert mode";

class TClientDataSet {
 public:
  TClientDataSet();
  ~TClientDataSet();
  TClientDataSet(const TClientDataSet&) = delete;
  TClientDataSet& operator=(const TClientDataSet&) = delete;

  // ---- Data ---------------------------------------------------------------------------

  // Closes the dataset and drops its saved packet; then a byte array (more than 21 bytes)
  // is copied into a new saved packet and the dataset opens from it. Null leaves it closed.
  // Anything else raises EDatabaseError "Invalid data packet"; a packet the store refuses
  // raises EDBClient and leaves the dataset closed.
  void SetData(const Variant& packet);
  void SetData(std::span<const std::uint8_t> packet);
  // An active dataset's content as a new packet (byte array); a closed one's saved packet,
  // or null when it has none.
  Variant Data();
  // The change packet of the change log (null when nothing changed): inserted rows
  // (kStatusInserted), deleted rows with their original values (kStatusDeleted), and per
  // modified row its original values (kStatusPrior) directly followed by the new version
  // (kStatusModified) whose unchanged fields carry no value (IsUnchanged). Column
  // parameters ("PROVFLAGS", "ORIGIN", ...) go with it; the dataset parameter
  // "DATASET_DELTA" marks it.
  Variant Delta();

  // ---- State and cursor ---------------------------------------------------------------

  bool Active() const { return state_ != TDataSetState::dsInactive; }
  // Opening needs a saved packet (EDatabaseError otherwise); closing posts nothing and
  // drops the rows and the fields made for them (fields added with AddField stay).
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }

  void First();
  void Next();
  bool Eof() const;
  // Visible records (0 when closed).
  int RecordCount() const;
  // The RowStatus bits of the current record (kStatusInserted, ... in a change packet).
  std::uint8_t RecordStatus() const;

  // ---- Fields -------------------------------------------------------------------------

  std::size_t FieldCount() const { return fields_.size(); }
  TField& Fields(std::size_t index) const;
  // EDatabaseError "Field 'name' not found" when there is none (case-insensitive match).
  TField& FieldByName(std::string_view name) const;
  TField* FindField(std::string_view name) const;

  // ---- Editing ------------------------------------------------------------------------

  void Edit();
  // A new empty record, posted after the last one.
  void Insert();
  void Post();
  void Cancel();
  bool LogChanges() const;
  void SetLogChanges(bool on);
  // Entries of the change log.
  int ChangeCount() const;

  // ---- Component streaming ------------------------------------------------------------

  // Whether "Data" is written: the dataset is active, and, with an ancestor that is active,
  // its packet size differs from the ancestor's.
  bool DataPropertyStored(TClientDataSet* ancestor = nullptr);
  // The "Data" value: u32 length, then the binary packet.
  void WriteDataProperty(std::string& out) { WritePacketToStream(out, true, kPacketFormatBinary); }
  // Appends the "Data" value of `packet` (an exported one) as WriteDataProperty writes it.
  static void AppendDataValue(std::span<const std::uint8_t> packet, std::string& out);
  void ReadDataProperty(std::span<const std::uint8_t> value) { ReadPacketFromStream(value, true); }

  // Posts a pending edit, exports an open dataset into the saved packet and appends it to
  // `out` (behind its u32 length with `with_length`); an active dataset drops the saved
  // packet afterwards, a closed one keeps it.
  void WritePacketToStream(std::string& out, bool with_length, int format);
  // Reads a packet (behind its u32 length with `with_length`, else all of `bytes`) into a
  // new saved packet; a length of 0 keeps the saved packet. A length larger than the bytes
  // that follow raises EReadError "Stream read error" and keeps the saved packet.
  void ReadPacketFromStream(std::span<const std::uint8_t> bytes, bool with_length);
  // Exports the open dataset into a new saved packet in `format`; EDBClient on failure.
  void StoreDataPacket(int format);
  // The packet StoreDataPacket would save, handed out instead (the saved packet stays as it
  // is); the dataset must be active. EDBClient on failure.
  PacketArray ExportDataPacket(int format);
  // The packet size an export would give now (active), or the saved packet's (closed).
  std::int64_t CurrentPacketSize();
  void DropSavedPacket() {
    std::vector<std::uint8_t>().swap(saved_packet_);  // gives the memory back
    has_saved_packet_ = false;
  }
  // Drops the saved packet as DropSavedPacket does, except that when `bytes` lie in it the
  // packet's memory is handed to the caller instead, so that `bytes` stay readable for as
  // long as the caller keeps what this returns.
  std::vector<std::uint8_t> DropSavedPacketKeeping(std::span<const std::uint8_t> bytes);
  bool HasSavedPacket() const { return has_saved_packet_; }
  std::span<const std::uint8_t> SavedPacket() const { return saved_packet_; }

  // Adds a field made before the dataset opens (the component reader's field objects);
  // opening binds it to the column of its FieldName. EDatabaseError while active.
  TField& AddField(std::unique_ptr<TField> field);
  // The end of loading from a component stream: opens from the saved packet when the
  // streamed Active value was True and there is one.
  void Loaded(bool streamed_active);

  // ---- Internals for fields and tests -------------------------------------------------

  DSBase& Store() { return *store_; }
  const DSBase& Store() const { return *store_; }
  // The record the fields read: the edit buffer while editing, else the current record;
  // nullptr when there is none.
  const std::uint8_t* ActiveRecord() const;
  // The edit buffer; EDatabaseError "Dataset not in edit or insert mode" otherwise.
  std::uint8_t* EditRecord();

 private:
  void OpenFromSavedPacket();
  // Opens on `packet` (the saved packet or bytes that would be saved); leaves the saved
  // packet alone when the packet cannot be opened.
  void OpenFrom(std::span<const std::uint8_t> packet);
  void BindFields();
  void ResetStore();
  std::uint32_t CurrentRecordNumber() const;

  std::unique_ptr<DSBase> store_;
  TDataSetState state_ = TDataSetState::dsInactive;
  std::vector<std::unique_ptr<TField>> fields_;
  std::size_t persistent_fields_ = 0;  // fields_[0..n) came from AddField
  std::size_t cursor_ = 0;             // position in the store's order
  bool eof_ = true;                    // Next went past the last record (or none)
  std::uint32_t editing_record_ = 0;   // record being edited (0 while inserting)
  std::vector<std::uint8_t> edit_buffer_;
  bool log_changes_ = true;
  std::vector<std::uint8_t> saved_packet_;
  bool has_saved_packet_ = false;
};

}  // namespace tolva

#endif  // TOLVA_WIRE_DATASET_CLIENT_DATASET_H_
