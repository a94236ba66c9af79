#ifndef TOLVA_WIRE_PACKET_METADATA_TESTING_H_
#define TOLVA_WIRE_PACKET_METADATA_TESTING_H_

// Reads a binary data packet's header, columns and parameters back, by the layout of the
// format, for tests (header-only; flat packets: no nested levels).

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "wire/packet_format.h"

namespace tolva {

using Bytes = std::vector<std::uint8_t>;

// The metadata of a packet, read back by the layout of the format.
struct Param {
  std::uint32_t type;
  Bytes value;
};
struct Column {
  std::string name;
  std::uint32_t type;
  std::uint16_t attributes;
  std::map<std::string, Param> params;
};
struct Metadata {
  std::uint16_t column_count = 0;
  std::uint32_t row_count = 0;
  std::vector<Column> columns;
  std::map<std::string, Param> dataset;
  std::size_t rows_at = 0;
};

inline std::uint32_t U32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::uint16_t U16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline std::map<std::string, Param> ReadParams(const Bytes& b, std::size_t& at, std::uint16_t count) {
  std::map<std::string, Param> out;
  for (int i = 0; i < count; ++i) {
    const std::size_t n = b.at(at);
    const std::string name(b.begin() + at + 1, b.begin() + at + 1 + n);
    at += 1 + n;
    const std::uint32_t type = U32(&b.at(at));
    at += 4;
    std::size_t size = TypeSize(type);
    if (type & kTypeArrayValue) {
      size = 4 + U32(&b.at(at)) * TypeSize(type);
    } else if (type & kTypeVarying) {
      size = TypeSize(type) == 1 ? 1 + b.at(at)
             : TypeSize(type) == 2 ? 2 + U16(&b.at(at))
                                    : 4 + U32(&b.at(at));
    }
    out[name] = {type, Bytes(b.begin() + at, b.begin() + at + size)};
    at += size;
  }
  return out;
}

inline Metadata ReadMetadata(const Bytes& b) {
  Metadata m;
  m.column_count = U16(&b.at(kHeaderColumnCountAt));
  m.row_count = U32(&b.at(kHeaderRowCountAt));
  std::size_t at = kPacketHeaderSize;
  for (int c = 0; c < m.column_count; ++c) {
    Column col;
    const std::size_t n = b.at(at);
    col.name.assign(b.begin() + at + 1, b.begin() + at + 1 + n);
    at += 1 + n;
    col.type = U32(&b.at(at));
    col.attributes = U16(&b.at(at + 4));
    const std::uint16_t params = U16(&b.at(at + 6));
    at += 8;
    col.params = ReadParams(b, at, params);
    m.columns.push_back(col);
  }
  const std::uint16_t params = U16(&b.at(at));
  at += 2;
  m.dataset = ReadParams(b, at, params);
  m.rows_at = at;
  return m;
}

// A text parameter's text (without its u16 length and terminator), an int32 parameter's value.
inline std::string Text(const Param& p) { return std::string(p.value.begin() + 2, p.value.end() - 1); }
inline std::int32_t Int(const Param& p) { return static_cast<std::int32_t>(U32(p.value.data())); }

}  // namespace tolva

#endif  // TOLVA_WIRE_PACKET_METADATA_TESTING_H_
