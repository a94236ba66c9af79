#ifndef TOLVA_WIRE_PACKET_PACKET_METADATA_TESTING_H_
#define TOLVA_WIRE_PACKET_PACKET_METADATA_TESTING_H_

// Reads a binary data packet's header, columns and parameters back, by the layout of the
// format, for tests (header-only). Nested levels are walked too: their columns stand in
// `columns` in packet order, their dataset parameters in `levels`.

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "wire/packet/packet_format.h"

namespace tolva {

using Bytes = std::vector<std::uint8_t>;

// The metadata of a packet, read back by the layout of the format.
struct Param {
  std::uint32_t type;
  Bytes value;
};
using ParamList = std::vector<std::pair<std::string, Param>>;
struct Column {
  std::string name;
  std::uint32_t type;
  std::uint16_t attributes;
  std::map<std::string, Param> params;
  ParamList param_list;  // the same, in packet order
};
struct Metadata {
  std::uint16_t column_count = 0;
  std::uint32_t row_count = 0;
  std::vector<Column> columns;
  std::map<std::string, Param> dataset;
  ParamList dataset_list;        // level 0's, in packet order
  std::vector<ParamList> levels;  // each nested level's, in the order the levels end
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

inline ParamList ReadParams(const Bytes& b, std::size_t& at, std::uint16_t count) {
  ParamList out;
  for (int i = 0; i < count; ++i) {
    const std::size_t n = b.at(at);
    const std::string name(b.begin() + at + 1, b.begin() + at + 1 + n);
    at += 1 + n;
    const std::uint32_t type = U32(&b.at(at));
    at += 4;
    std::size_t size = TypeSize(type);
    if (TypeClass(type) == kClassBcd || TypeClass(type) == kClassFmtBcd) {
      size = kBcdWireSize;
    } else if (type & kTypeArrayValue) {
      size = 4 + U32(&b.at(at)) * TypeSize(type);
    } else if (type & kTypeVarying) {
      size = TypeSize(type) == 1 ? 1 + b.at(at)
             : TypeSize(type) == 2 ? 2 + U16(&b.at(at))
                                    : 4 + U32(&b.at(at));
    }
    out.emplace_back(name, Param{type, Bytes(b.begin() + at, b.begin() + at + size)});
    at += size;
  }
  return out;
}

inline std::map<std::string, Param> ParamMap(const ParamList& list) {
  std::map<std::string, Param> out;
  for (const auto& [name, p] : list) out.emplace(name, p);
  return out;
}

// The column entries of one level, `expected` of them at all depths; each nested level comes
// right after the column that opens it, followed by that level's dataset parameters.
inline void ReadLevel(const Bytes& b, std::size_t& at, int expected, Metadata& m) {
  for (int c = 0; c < expected; ++c) {
    Column col;
    const std::size_t n = b.at(at);
    col.name.assign(b.begin() + at + 1, b.begin() + at + 1 + n);
    at += 1 + n;
    col.type = U32(&b.at(at));
    col.attributes = U16(&b.at(at + 4));
    const std::uint16_t params = U16(&b.at(at + 6));
    at += 8;
    col.param_list = ReadParams(b, at, params);
    col.params = ParamMap(col.param_list);
    m.columns.push_back(col);
    if (TypeClass(col.type) == kClassNested) {
      const int below = static_cast<int>(TypeSize(col.type));
      expected -= below;
      // The nested level counts its own nested tables' entries out the same way.
      ReadLevel(b, at, below, m);
      const std::uint16_t count = U16(&b.at(at));
      at += 2;
      m.levels.push_back(ReadParams(b, at, count));
    }
  }
}

inline Metadata ReadMetadata(const Bytes& b) {
  Metadata m;
  m.column_count = U16(&b.at(kHeaderColumnCountAt));
  m.row_count = U32(&b.at(kHeaderRowCountAt));
  std::size_t at = kPacketHeaderSize;
  ReadLevel(b, at, m.column_count, m);
  const std::uint16_t params = U16(&b.at(at));
  at += 2;
  m.dataset_list = ReadParams(b, at, params);
  m.dataset = ParamMap(m.dataset_list);
  m.rows_at = at;
  return m;
}

// A text parameter's text (without its u16 length and terminator), an int32 parameter's value.
inline std::string Text(const Param& p) { return std::string(p.value.begin() + 2, p.value.end() - 1); }
inline std::int32_t Int(const Param& p) { return static_cast<std::int32_t>(U32(p.value.data())); }

}  // namespace tolva

#endif  // TOLVA_WIRE_PACKET_PACKET_METADATA_TESTING_H_
