// Generated packets — every value class, null and unchanged fields, ADT and array columns,
// nested tables with counted, open and excluded rows, column and dataset parameters — are
// written and read back, field for field.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "wire/packet/datapacket_read.h"
#include "wire/packet/datapacket_write.h"
#include "wire/packet/packet_testing.h"

namespace tolva {
namespace {

const std::uint32_t kPlainTypes[] = {
    MakeTypeWord(kClassInteger, 1),
    MakeTypeWord(kClassInteger, 2),
    MakeTypeWord(kClassUnsigned, 4),
    MakeTypeWord(kClassInteger, 8),
    MakeTypeWord(kClassBoolean, 2),
    MakeTypeWord(kClassFloat, 8),
    MakeTypeWord(kClassFloat, 10),
    MakeTypeWord(kClassBcd, 8),
    MakeTypeWord(kClassFmtBcd, 10),
    MakeTypeWord(kClassDate, 4),
    MakeTypeWord(kClassTime, 4),
    MakeTypeWord(kClassDateTime, 8),
    MakeTypeWord(kClassSqlTimestamp, 16),
    MakeTypeWord(kClassString, 10),
    MakeTypeWord(kClassString, 1, kTypeVarying),
    MakeTypeWord(kClassString, 2, kTypeVarying),
    MakeTypeWord(kClassWideString, 2, kTypeVarying),
    MakeTypeWord(kClassBytes, 4, kTypeVarying),
    MakeTypeWord(kClassBytesAlt, 4, kTypeVarying),
    MakeTypeWord(kClassReference, 12),
    MakeTypeWord(kClassUntyped, 3),
    MakeTypeWord(kClassInteger, 2, kTypeArrayValue),
};

// A value in the writer's in-memory form, and what the reader hands back for it.
struct Value {
  Bytes written;
  std::uint32_t length = 0;  // the length argument
  Bytes read;
  std::uint32_t read_length = 0;
};

struct Param {
  std::string name;
  std::uint32_t type;
  Value value;
};

struct Table;
struct Column {
  ColumnDescriptor descriptor;
  std::vector<Param> params;
  std::shared_ptr<Table> nested;
};
struct Slot {
  std::uint32_t type;
  const Table* nested;
};
struct Table {
  std::vector<Column> columns;  // this level's entries, ADT children and elements included
  std::vector<Param> dataset_params;
  std::vector<Slot> slots;
  std::uint16_t EntryCount() const {
    std::uint16_t n = 0;
    for (const Column& c : columns) n += 1 + (c.nested ? c.nested->EntryCount() : 0);
    return n;
  }
};

struct Expected {
  PacketResult answer;
  std::uint8_t status;
  std::uint32_t length;
  Bytes bytes;
};

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  int Below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  Bytes Random(std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng_());
    return b;
  }

  Value MakeValue(std::uint32_t type, bool as_param) {
    ValueCodec codec;
    EXPECT_PACKET_OK(CreateValueCodec(type, codec));
    Value v;
    if (codec.IsFixedWidth()) {
      v.written = Random(codec.size);
      v.length = as_param ? codec.size : static_cast<std::uint32_t>(rng_());  // unused
      v.read = v.written;
      v.read_length = codec.size;
    } else if (codec.kind == CodecKind::FLDCRepeat) {
      std::uint32_t count = static_cast<std::uint32_t>(Below(4));
      v.written = {static_cast<std::uint8_t>(count), 0, 0, 0};
      Bytes items = Random(count * codec.element_size);
      v.written.insert(v.written.end(), items.begin(), items.end());
      v.length = v.read_length = static_cast<std::uint32_t>(v.written.size());
      v.read = v.written;
    } else if (codec.kind == CodecKind::FLDCVar32 && !as_param && Below(6) == 0) {
      v.length = v.read_length = kValueNotIncluded | static_cast<std::uint32_t>(Below(1000));
    } else {
      const int max = codec.kind == CodecKind::FLDCVar8 ? 255 : 700;
      v.read = Random(static_cast<std::size_t>(Below(max + 1)));
      v.read_length = static_cast<std::uint32_t>(v.read.size());
      v.written = v.read;
      v.length = v.read_length;
      if (as_param) {  // a parameter's value carries its own prefix
        Bytes prefix(codec.size);
        for (std::uint32_t i = 0; i < codec.size; ++i) {
          prefix[i] = static_cast<std::uint8_t>(v.read.size() >> (8 * i));
        }
        v.written.insert(v.written.begin(), prefix.begin(), prefix.end());
        v.length += codec.size;
      }
    }
    return v;
  }

  std::vector<Param> MakeParams() {
    static const std::uint32_t kParamTypes[] = {
        MakeTypeWord(kClassUnsigned, 2),
        MakeTypeWord(kClassInteger, 4),
        MakeTypeWord(kClassString, 1, kTypeVarying),
        MakeTypeWord(kClassBytes, 4, kTypeVarying),
        MakeTypeWord(kClassUnsigned, 2, kTypeArrayValue),
        MakeTypeWord(kClassUnsigned, 4, kTypeArrayValue | kTypeRoundtrip),
        MakeTypeWord(kClassFloat, 8)};
    std::vector<Param> params(static_cast<std::size_t>(Below(3)));
    for (Param& p : params) {
      p.name = "P" + std::to_string(Below(1000));
      p.type = kParamTypes[Below(std::size(kParamTypes))];
      p.value = MakeValue(p.type, true);
    }
    return params;
  }

  Column MakeColumn(std::uint32_t type) {
    Column c;
    c.descriptor = MakeColumnDescriptor("c" + std::to_string(names_++), type,
                                        static_cast<std::uint16_t>(Below(16)));
    c.params = MakeParams();
    return c;
  }

  std::uint32_t PlainType() { return kPlainTypes[Below(std::size(kPlainTypes))]; }

  std::shared_ptr<Table> MakeTable(int depth) {
    auto t = std::make_shared<Table>();
    const int columns = 1 + Below(5);
    for (int i = 0; i < columns; ++i) {
      const int kind = Below(10);
      if (kind == 0) {  // ADT of two
        t->columns.push_back(MakeColumn(MakeTypeWord(kClassAdt, 2, kTypeObjectColumn)));
        t->slots.push_back({t->columns.back().descriptor.type, nullptr});
        for (int k = 0; k < 2; ++k) {
          t->columns.push_back(MakeColumn(PlainType()));
          t->slots.push_back({t->columns.back().descriptor.type, nullptr});
        }
      } else if (kind == 1) {  // array of 1 to 3
        const std::uint32_t elements = 1 + static_cast<std::uint32_t>(Below(3));
        t->columns.push_back(MakeColumn(MakeTypeWord(kClassArray, elements, kTypeArrayColumn)));
        t->slots.push_back({t->columns.back().descriptor.type, nullptr});
        t->columns.push_back(MakeColumn(PlainType()));
        for (std::uint32_t k = 0; k < elements; ++k) {
          t->slots.push_back({t->columns.back().descriptor.type, nullptr});
        }
      } else if (kind == 2 && depth < 2) {
        std::shared_ptr<Table> nested = MakeTable(depth + 1);
        t->columns.push_back(MakeColumn(MakeTypeWord(kClassNested, nested->EntryCount())));
        t->columns.back().nested = nested;
        t->slots.push_back({t->columns.back().descriptor.type, nested.get()});
      } else {
        t->columns.push_back(MakeColumn(PlainType()));
        t->slots.push_back({t->columns.back().descriptor.type, nullptr});
      }
    }
    t->dataset_params = MakeParams();
    return t;
  }

  // Writes `rows` rows of `t` and records what reading them must give.
  void WriteRows(DatapacketWrite& w, const Table& t, std::uint32_t rows,
                 std::vector<Expected>& out) {
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint8_t status = static_cast<std::uint8_t>(Below(3) * 4);
      ASSERT_PACKET_OK(PutStatus(w, status));
      out.push_back({PacketResult::kOk, kFieldValue, 1, {status}});
      for (const Slot& slot : t.slots) WriteField(w, slot, out);
    }
  }

  void WriteField(DatapacketWrite& w, const Slot& slot, std::vector<Expected>& out) {
    const int state = Below(10);
    const std::uint32_t cls = TypeClass(slot.type);
    if (state == 0) {
      ASSERT_PACKET_OK(w.PutPacketField(kFieldBlank, 0, nullptr));
      out.push_back({PacketResult::kFieldIsBlank, kFieldBlank, 0, {}});
    } else if (state == 1) {
      ASSERT_PACKET_OK(w.PutPacketField(kFieldUnchanged, 0, nullptr));
      out.push_back({PacketResult::kOk, kFieldUnchanged, 0, {}});
    } else if (cls == kClassAdt || cls == kClassArray) {
      const std::uint8_t nothing = 0;
      ASSERT_PACKET_OK(w.PutPacketField(kFieldValue, 0, &nothing));
      out.push_back({PacketResult::kOk, kFieldValue, 0, {}});
    } else if (slot.nested != nullptr) {
      const int mode = Below(4);
      std::uint32_t rows = static_cast<std::uint32_t>(Below(3));
      std::uint32_t count = mode == 0 ? kNestedCountOpen : mode == 1 ? kValueNotIncluded : rows;
      ASSERT_PACKET_OK(PutU32(w, count));
      if (mode == 1) rows = 0;
      const std::size_t at = out.size();
      out.push_back({PacketResult::kOk, kFieldValue, 4, {}});
      WriteRows(w, *slot.nested, rows, out);
      if (mode == 0) {
        ASSERT_PACKET_OK(w.CloseNestedRows());
        count = rows;
      }
      out[at].bytes = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
                       static_cast<std::uint8_t>(count >> 16),
                       static_cast<std::uint8_t>(count >> 24)};
    } else {
      Value v = MakeValue(slot.type, false);
      ASSERT_PACKET_OK(
          w.PutPacketField(kFieldValue, v.length, v.written.empty() ? nullptr : v.written.data()));
      // An empty prefixed value without bytes to point at is recorded as blank.
      if (v.written.empty() && (v.length & kValueNotIncluded) == 0 && v.length == 0) {
        out.push_back({PacketResult::kFieldIsBlank, kFieldBlank, 0, {}});
      } else {
        out.push_back({PacketResult::kOk, kFieldValue, v.read_length, v.read});
      }
    }
  }

 private:
  std::mt19937 rng_;
  int names_ = 0;
};

void WriteParams(DatapacketWrite& w, int area, const std::vector<Param>& params) {
  for (const Param& p : params) {
    ASSERT_PACKET_OK(
        w.AddPacketAttribute(area, p.name.c_str(), p.type, p.value.length, p.value.written.data()));
  }
}

void WriteLevel(DatapacketWrite& w, const Table& t, bool close) {
  for (const Column& c : t.columns) {
    ASSERT_PACKET_OK(w.AddPacketColumn(c.descriptor));
    WriteParams(w, 0, c.params);
    if (c.nested) WriteLevel(w, *c.nested, true);
  }
  WriteParams(w, 1, t.dataset_params);
  if (close) {
    ASSERT_PACKET_OK(CloseLevel(w));
  }
}

void ExpectParams(DatapacketRead& r, const std::vector<Param>& params) {
  for (const Param& p : params) {
    std::uint32_t length = 0;
    ASSERT_PACKET_OK(r.PeekAttributeLength(length));
    EXPECT_EQ(length, p.value.read_length);
    Bytes value(length + 1);
    char name[256];
    std::uint32_t type = 0;
    ASSERT_PACKET_OK(r.ReadPacketAttribute(name, &type, &length, value.data()));
    EXPECT_EQ(name, p.name);
    EXPECT_EQ(type, p.type);
    value.resize(length);
    EXPECT_EQ(value, p.value.read);
  }
  std::uint32_t length = 0;
  EXPECT_EQ(r.PeekAttributeLength(length), PacketResult::kEndOfTable);
}

void ExpectLevel(DatapacketRead& r, const Table& t) {
  for (const Column& c : t.columns) {
    ColumnDescriptor d;
    ASSERT_PACKET_OK(r.ReadPacketColumn(d));
    EXPECT_EQ(d.Name(), c.descriptor.Name());
    EXPECT_EQ(d.type, c.descriptor.type);
    EXPECT_EQ(d.attributes, c.descriptor.attributes);
    ExpectParams(r, c.params);
    if (c.nested) ExpectLevel(r, *c.nested);
  }
  ColumnDescriptor none;
  EXPECT_EQ(r.ReadPacketColumn(none), PacketResult::kEndOfTable);
  ExpectParams(r, t.dataset_params);
}

void ExpectRows(DatapacketRead& r, const std::vector<Expected>& fields) {
  Bytes buffer(0x10000);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Expected& e = fields[i];
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    std::uint8_t status = 0xEE;
    ASSERT_EQ(r.ReadPacketField(length, buffer.data(), &status), e.answer) << "field " << i;
    EXPECT_EQ(status, e.status) << "field " << i;
    ASSERT_EQ(length, e.length) << "field " << i;
    const std::size_t copied = (length & kValueNotIncluded) ? 0 : length;
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + copied), e.bytes) << "field " << i;
  }
  std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
  EXPECT_EQ(r.ReadPacketField(length, buffer.data(), nullptr), PacketResult::kEndOfTable);
}

TEST(PacketRoundTrip, GeneratedPacketsReadBackFieldForField) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator g(seed);
    std::shared_ptr<Table> table = g.MakeTable(0);
    DatapacketWrite w;
    ASSERT_PACKET_OK(w.BeginPacket(3, table->EntryCount()));
    WriteLevel(w, *table, g.Below(2) == 0);
    std::vector<Expected> fields;
    const std::uint32_t rows = static_cast<std::uint32_t>(g.Below(5));
    g.WriteRows(w, *table, rows, fields);
    if (HasFatalFailure()) return;
    Bytes packet = TakeBytes(w);
    EXPECT_EQ(U32At(packet, kHeaderRowCountAt), rows);

    DatapacketRead r;
    ASSERT_PACKET_OK(r.OpenPacket(packet));
    ExpectLevel(r, *table);
    ExpectRows(r, fields);

    // The same columns again as a rows-only packet, appended through the same reader.
    ASSERT_PACKET_OK(w.ResetPacketWriter());
    fields.clear();
    g.WriteRows(w, *table, 1 + static_cast<std::uint32_t>(g.Below(3)), fields);
    Bytes further = TakeBytes(w);
    ASSERT_PACKET_OK(r.OpenFurtherPacket(further));
    ExpectRows(r, fields);
  }
}

}  // namespace
}  // namespace tolva
