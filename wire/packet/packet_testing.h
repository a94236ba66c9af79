/*
 * Test helpers for the packet engine. They print PacketResult codes as hex in gtest messages,
 * check for kOk, copy a finished packet into bytes and read little-endian integers from them. They
 * also write common field kinds and walk a packet's metadata recursively until each read stops
 * returning kOk.
 */
#ifndef TOLVA_WIRE_PACKET_PACKET_TESTING_H_
#define TOLVA_WIRE_PACKET_PACKET_TESTING_H_

// Helpers shared by the packet engine's tests (header-only; used by *_test.cpp only).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "wire/packet/column_level.h"
#include "wire/packet/datapacket_read.h"
#include "wire/packet/datapacket_write.h"
#include "wire/packet/packet_result.h"

namespace tolva {

// gtest uses this to print a PacketResult when an assertion fails, so code 255 shows as 0x00FF;
// the 8-byte buffer holds "0x", four digits and the NUL.
inline void PrintTo(PacketResult code, std::ostream* os) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(code));
  *os << hex;
}

#define EXPECT_PACKET_OK(expr) EXPECT_EQ((expr), ::tolva::PacketResult::kOk)
#define ASSERT_PACKET_OK(expr) ASSERT_EQ((expr), ::tolva::PacketResult::kOk)

using Bytes = std::vector<std::uint8_t>;

inline Bytes TakeBytes(DatapacketWrite& w) {
  PacketArray packet;
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_PACKET_OK(w.TakePacket(packet));
  return Bytes(packet.data(), packet.data() + packet.size());
}

inline std::uint16_t U16At(const Bytes& b, std::size_t at) {
  // Little-endian: the bytes 0x34, 0x12 give 0x1234; at() throws std::out_of_range past the end.
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
inline std::uint32_t U32At(const Bytes& b, std::size_t at) {
  // Low half first, so the bytes 78 56 34 12 give 0x12345678.
  return U16At(b, at) | (std::uint32_t{U16At(b, at + 2)} << 16);
}

// Field writers that spell out what kind of value goes in.
inline PacketResult PutStatus(DatapacketWrite& w, std::uint8_t status = 0) {
  return w.PutPacketField(kFieldValue, 1, &status);
}
inline PacketResult PutU32(DatapacketWrite& w, std::uint32_t v) {
  return w.PutPacketField(kFieldValue, 4, &v);
}
inline PacketResult PutText(DatapacketWrite& w, const std::string& s) {
  return w.PutPacketField(kFieldValue, static_cast<std::uint32_t>(s.size()), s.data());
}
inline PacketResult PutNull(DatapacketWrite& w) {
  return w.PutPacketField(kFieldBlank, 0, nullptr);
}
inline PacketResult CloseLevel(DatapacketWrite& w) {
  return w.AddPacketAttribute(1, nullptr, 0, 0, nullptr);
}

// Reads a level's columns, their parameters and nested levels, then its dataset parameters,
// in the store import's order, skipping every value.
inline void ReadLevelMetadata(DatapacketRead& r) {
  ColumnDescriptor c;
  char name[256];
  std::vector<std::uint8_t> value(0x10000);
  auto read_params = [&] {
    std::uint32_t length = static_cast<std::uint32_t>(value.size());
    while (r.ReadPacketAttribute(name, nullptr, &length, value.data()) == PacketResult::kOk) {
      // The call gets the address of length and may change it, so it is reset to give each read
      // the whole 64 KiB buffer.
      length = static_cast<std::uint32_t>(value.size());
    }
  };
  while (r.ReadPacketColumn(c) == PacketResult::kOk) {
    read_params();
    // A nested column's own level follows right after that column's parameters.
    if (TypeClass(c.type) == kClassNested) ReadLevelMetadata(r);
  }
  // Dataset parameters follow the last column of the level.
  read_params();
}
inline void ReadMetadata(DatapacketRead& r) { ReadLevelMetadata(r); }

}  // namespace tolva

#endif  // TOLVA_WIRE_PACKET_PACKET_TESTING_H_
