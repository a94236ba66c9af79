/*
 * Builds data packets for tests by driving DatapacketWrite in the order a provider would:
 * construct with the column count, declare columns, add parameters, Close, write each record's
 * status and values, then Take the bytes. Every setter returns the builder so calls chain, and
 * every writer call passes through Check.
 */
#ifndef TOLVA_WIRE_DATASET_STORE_IMPORT_TESTING_H_
#define TOLVA_WIRE_DATASET_STORE_IMPORT_TESTING_H_

// Test helpers: small data packets written with the packet writer, as a provider would.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "wire/packet/datapacket_write.h"

namespace tolva::testing {

class PacketBuilder {
 public:
  explicit PacketBuilder(std::uint16_t columns) { Check(w_.BeginPacket(3, columns)); }

  PacketBuilder& Column(std::string_view name, std::uint32_t type, std::uint16_t attributes = 0) {
    Check(w_.AddPacketColumn(MakeColumnDescriptor(name, type, attributes)));
    return *this;
  }
  // A parameter in area 0 (column) or 1 (dataset) with a raw in-memory value.
  PacketBuilder& Param(int area, const char* name, std::uint32_t type,
                       std::vector<std::uint8_t> v) {
    Check(w_.AddPacketAttribute(area, name, type, static_cast<std::uint32_t>(v.size()), v.data()));
    return *this;
  }
  PacketBuilder& U16(int area, const char* name, std::uint16_t v) {
    // Writes the value low byte first, so 0x1234 becomes {0x34, 0x12} whatever the host's byte
    // order.
    return Param(area, name, 0x20002,
                 {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
  }
  PacketBuilder& I32(int area, const char* name, std::uint32_t v, std::uint32_t extra = 0) {
    std::vector<std::uint8_t> b(4);
    // memcpy copies the host's byte order, which matches the U16 layout only on a little-endian
    // host.
    std::memcpy(b.data(), &v, 4);
    return Param(area, name, 0x10004 | extra, b);
  }
  // A text parameter: u16 (length + 1), the text, its zero.
  PacketBuilder& Text(int area, const char* name, std::string_view text, std::uint32_t extra = 0) {
    // The buffer is zero-filled, so the trailing zero is already in place; "abc" gives 6 bytes:
    // length 4 as two bytes, then 'a', 'b', 'c', 0.
    std::vector<std::uint8_t> b(2 + text.size() + 1, 0);
    const auto n = static_cast<std::uint16_t>(text.size() + 1);
    std::memcpy(b.data(), &n, 2);
    std::memcpy(b.data() + 2, text.data(), text.size());
    return Param(area, name, 0x490002 | extra, b);
  }
  PacketBuilder& Close() {
    // The closing attribute has no name, type, length or data.
    Check(w_.AddPacketAttribute(1, nullptr, 0, 0, nullptr));
    return *this;
  }
  PacketBuilder& Status(std::uint8_t s = 0) { return Value(1, &s); }
  PacketBuilder& Value(std::uint32_t length, const void* v) {
    // Value passes 0 with the bytes, while Blank passes 1 with none.
    Check(w_.PutPacketField(0, length, v));
    return *this;
  }
  PacketBuilder& Str(std::string_view s) {
    return Value(static_cast<std::uint32_t>(s.size()), s.data());
  }
  template <typename T>
  PacketBuilder& Fixed(T v) {
    // Writes the raw object bytes of v, so Fixed<std::int32_t>(7) writes 4 bytes in host order.
    return Value(sizeof(T), &v);
  }
  PacketBuilder& Blank() {
    Check(w_.PutPacketField(1, 0, nullptr));
    return *this;
  }
  std::vector<std::uint8_t> Take() {
    PacketArray p;
    Check(w_.TakePacket(p));
    return std::vector<std::uint8_t>(p.data(), p.data() + p.size());
  }
  DatapacketWrite& writer() { return w_; }

 private:
  // ASSERT_EQ needs a void function; a mismatch records a fatal gtest failure and returns from
  // Check only, not from the calling test.
  static void Check(PacketResult r) { ASSERT_EQ(r, PacketResult::kOk); }
  DatapacketWrite w_;
};

}  // namespace tolva::testing

#endif  // TOLVA_WIRE_DATASET_STORE_IMPORT_TESTING_H_
