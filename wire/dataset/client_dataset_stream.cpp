// The "Data" property of a streamed client dataset: the saved packet behind its length.

#include <cstring>
#include <mutex>

#include "wire/dataset/client_dataset.h"
#include "base/coding.h"
#include "wire/component/component_stream.h"
#include "wire/dataset/ds_base.h"
#include "wire/dataset/store_export.h"

namespace tolva {
namespace {

// Packet format property values for the format indexes 0, 1 and 2.
constexpr std::uint32_t kXmlModes[] = {0, 5, 13};

// What a component writer adds per field after the Data property, generously: the class
// name and the field's published properties.
constexpr std::size_t kRoomPerField = 512;

}  // namespace

bool TClientDataSet::DataPropertyStored(TClientDataSet* ancestor) {
  if (!Active()) return false;
  if (ancestor == nullptr) return true;
  if (ancestor->Active()) return ancestor->CurrentPacketSize() != CurrentPacketSize();
  return true;
}

PacketArray TClientDataSet::ExportDataPacket(int format) {
  if (format < 0 || format > 2) format = kPacketFormatBinary;
  store_->SetXmlMode(kXmlModes[format]);
  PacketArray packet;
  const PacketResult r = StreamDataPacket(*store_, packet);
  store_->SetXmlMode(0);
  if (r != PacketResult::kOk) throw EDBClient(r);
  return packet;
}

void TClientDataSet::StoreDataPacket(int format) {
  if (!Active()) return;
  DropSavedPacket();
  const PacketArray packet = ExportDataPacket(format);
  saved_packet_.assign(packet.data(), packet.data() + packet.size());
  has_saved_packet_ = true;
}

std::int64_t TClientDataSet::CurrentPacketSize() {
  if (!Active()) return has_saved_packet_ ? static_cast<std::int64_t>(saved_packet_.size()) : 0;
  StoreDataPacket(kPacketFormatBinary);
  const auto size = static_cast<std::int64_t>(saved_packet_.size());
  DropSavedPacket();
  return size;
}

void TClientDataSet::WritePacketToStream(std::string& out, bool with_length, int format) {
  // An open dataset's packet goes straight from the export into `out`: a saved copy would
  // only be dropped again, after standing beside the rows and the stream.
  PacketArray exported;
  std::span<const std::uint8_t> packet = saved_packet_;
  if (Active()) {
    Post();
    DropSavedPacket();
    exported = ExportDataPacket(format);
    packet = exported.bytes();
  } else if (!has_saved_packet_) {
    return;
  }
  // The packet is most of what is written, and the writer adds only the fields' lines after
  // it: room for those too, so that the string does not double for a few hundred bytes.
  out.reserve(out.size() + 4 + packet.size() + kRoomPerField * (FieldCount() + 4));
  if (with_length) {
    AppendDataValue(packet, out);
  } else {
    out.append(reinterpret_cast<const char*>(packet.data()), packet.size());
  }
}

void TClientDataSet::AppendDataValue(std::span<const std::uint8_t> packet, std::string& out) {
  char length[4];
  EncodeFixed32(length, static_cast<std::uint32_t>(packet.size()));
  out.append(length, sizeof length);
  out.append(reinterpret_cast<const char*>(packet.data()), packet.size());
}

void TClientDataSet::ReadPacketFromStream(std::span<const std::uint8_t> bytes, bool with_length) {
  std::size_t n = bytes.size();
  if (with_length) {
    if (bytes.size() < 4) throw EReadError(kStreamReadError);
    std::uint32_t length;
    std::memcpy(&length, bytes.data(), 4);
    bytes = bytes.subspan(4);
    // The length comes from the stream: it may not claim more than the value holds.
    if (length > bytes.size()) throw EReadError(kStreamReadError);
    n = length;
  }
  if (n < 1) return;
  // `bytes` may be the saved packet itself (SavedPacket()).
  const std::vector<std::uint8_t> held = DropSavedPacketKeeping(bytes);
  saved_packet_.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  has_saved_packet_ = true;
}

}  // namespace tolva
