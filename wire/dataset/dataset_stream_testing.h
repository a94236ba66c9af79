#ifndef TOLVA_WIRE_DATASET_DATASET_STREAM_TESTING_H_
#define TOLVA_WIRE_DATASET_DATASET_STREAM_TESTING_H_

// Test helpers (header-only; *_test.cpp, fuzz seeds and benchmarks only): data packets of
// answer-shaped tables written with DatapacketWrite, opened in a client dataset.

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "wire/dataset/client_dataset.h"
#include "wire/packet/datapacket_write.h"
#include "wire/packet/packet_format.h"

namespace tolva::testing {

// One packet column with the parameters the packet builder gives query columns.
struct TestColumn {
  std::string name;
  std::uint32_t type = 0;  // PacketTypeWord
  std::uint16_t attributes = 0;
  std::string origin;                 // "ORIGIN" unless empty
  std::optional<std::int32_t> provflags;  // "PROVFLAGS"
  std::int32_t width = 0;             // "WIDTH" unless 0
  std::int32_t decimals = 0;          // "DECIMALS" unless 0
  std::string subtype;                // "SUBTYPE" unless empty
};

// A value in the packet's in-memory form (raw bytes), or nullopt for null.
using TestValue = std::optional<std::string>;
using TestRow = std::vector<TestValue>;

inline constexpr std::uint32_t kTextType = MakeTypeWord(kClassString, 1, kTypeVarying);
inline constexpr std::uint32_t kInt32Type = MakeTypeWord(kClassInteger, 4);

template <typename T>
std::string Raw(T value) {
  std::string bytes(sizeof(T), '\0');
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

inline void CheckOk(PacketResult r, const char* what) {
  if (r != PacketResult::kOk) throw std::runtime_error(std::string("packet writer: ") + what);
}

inline void AddInt32Param(DatapacketWrite& w, const char* name, std::int32_t v, bool roundtrip) {
  CheckOk(w.AddPacketAttribute(0, name, MakeTypeWord(kClassInteger, 4) | (roundtrip ? kTypeRoundtrip : 0),
                               4, &v),
          name);
}

inline void AddTextParam(DatapacketWrite& w, const char* name, const std::string& text, bool roundtrip) {
  // u16 length counting the terminator, the text, the terminator.
  const auto n = static_cast<std::uint16_t>(text.size() + 1);
  std::string bytes = Raw(n) + text + '\0';
  CheckOk(w.AddPacketAttribute(0, name,
                               MakeTypeWord(kClassString, 2, kTypeVarying) | (roundtrip ? kTypeRoundtrip : 0),
                               static_cast<std::uint32_t>(bytes.size()), bytes.data()),
          name);
}

inline std::vector<std::uint8_t> BuildTestPacket(const std::vector<TestColumn>& columns,
                                                 const std::vector<TestRow>& rows) {
  DatapacketWrite w;
  CheckOk(w.BeginPacket(1, static_cast<std::uint16_t>(columns.size())), "begin");
  for (const TestColumn& c : columns) {
    CheckOk(w.AddPacketColumn(MakeColumnDescriptor(c.name, c.type, c.attributes)), "column");
    if (c.provflags) AddInt32Param(w, "PROVFLAGS", *c.provflags, true);
    if (!c.origin.empty()) AddTextParam(w, "ORIGIN", c.origin, true);
    if (c.width != 0) AddInt32Param(w, "WIDTH", c.width, false);
    if (c.decimals != 0) AddInt32Param(w, "DECIMALS", c.decimals, false);
    if (!c.subtype.empty()) AddTextParam(w, "SUBTYPE", c.subtype, false);
  }
  for (const TestRow& row : rows) {
    const std::uint8_t status = 0;
    CheckOk(w.PutPacketField(kFieldValue, 1, &status), "row status");
    for (const TestValue& v : row) {
      CheckOk(v ? w.PutPacketField(kFieldValue, static_cast<std::uint32_t>(v->size()), v->data())
                : w.PutPacketField(kFieldBlank, 0, nullptr),
              "field");
    }
  }
  PacketArray packet;
  CheckOk(w.TakePacket(packet), "take");
  return std::vector<std::uint8_t>(packet.data(), packet.data() + packet.size());
}

// The columns of the answered-table example: hn (text, width 9, origin patient.hn) and vn
// (4-byte integer, origin ovst.vn, required).
inline std::vector<TestColumn> HnVnColumns() {
  std::vector<TestColumn> columns(2);
  columns[0].name = "hn";
  columns[0].type = kTextType;
  columns[0].origin = "patient.hn";
  columns[0].width = 9;
  columns[1].name = "vn";
  columns[1].type = kInt32Type;
  columns[1].attributes = kFieldRequired;
  columns[1].origin = "ovst.vn";
  return columns;
}

}  // namespace tolva::testing

#endif  // TOLVA_WIRE_DATASET_DATASET_STREAM_TESTING_H_
