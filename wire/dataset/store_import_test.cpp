#include "wire/dataset/store_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "wire/dataset/store_export.h"
#include "wire/dataset/store_import_testing.h"

namespace tolva {
namespace {

using testing::PacketBuilder;
constexpr std::uint32_t kRoundtrip = 0x80000000;

std::vector<std::uint8_t> Export(DSBase& store) {
  PacketArray p;
  EXPECT_EQ(StreamDataPacket(store, p), PacketResult::kOk);
  return std::vector<std::uint8_t>(p.data(), p.data() + p.size());
}

PacketResult Load(DSBase& store, const std::vector<std::uint8_t>& packet, bool last = true) {
  return AcceptDataPacket(store, std::span<const std::uint8_t>(packet), last);
}

bool Contains(const std::vector<std::uint8_t>& hay, const std::vector<std::uint8_t>& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(StoreImport, ProviderColumnParametersLiveOnInTheirOrder) {
  PacketBuilder b(1);
  b.Column("name", 0x490001)
      .I32(0, "WIDTH", 20)
      .U16(0, "PROVFLAGS", 7)
      .Text(0, "ORIGIN", "patient.name", kRoundtrip);
  const auto packet = b.Take();
  DSBase store;
  ASSERT_EQ(Load(store, packet), PacketResult::kOk);
  ASSERT_EQ(store.Fields().size(), 1u);
  const FieldDescriptor& f = store.Fields()[0];
  EXPECT_EQ(f.type, kStoreText);
  EXPECT_EQ(f.units1, 20u);
  EXPECT_EQ(f.length, 21u);
  ASSERT_EQ(store.Parameters().size(), 2u);
  EXPECT_EQ(store.Parameters()[0].name, "PROVFLAGS");
  EXPECT_EQ(store.Parameters()[1].name, "ORIGIN");
  EXPECT_EQ(store.Parameters()[1].flags, kParamRoundtrip);

  // WIDTH is rewritten as a u16 first; the stored ones follow as they came.
  PacketBuilder expected(1);
  expected.Column("name", 0x490001)
      .U16(0, "WIDTH", 20)
      .U16(0, "PROVFLAGS", 7)
      .Text(0, "ORIGIN", "patient.name", kRoundtrip);
  EXPECT_EQ(Export(store), expected.Take());
}

TEST(StoreImport, ColumnTypesGiveTheirFieldsAndLengths) {
  struct Case {
    const char* what;
    std::uint32_t type;
    const char* param;  // nullptr, or a parameter given as u16 (or text for SUBTYPE)
    const char* text;
    std::uint16_t number;
    std::uint32_t field_type, length, subtype;
  } cases[] = {
      {"memo", 0x4B0004, "SUBTYPE", "Text", 0, kStoreBlob, 4, 22},
      {"varbytes as text", 0x4B0001, "SUBTYPE", "Text", 0, kStoreBlob, 4, 22},
      {"unknown subtype", 0x4B0004, "SUBTYPE", "Shiny", 0, kStoreBlob, 4, 255},
      {"bcd width 10", 0x50012, "WIDTH", nullptr, 10, kStoreBcd, 7, 0},
      {"bcd without width", 0x50012, nullptr, nullptr, 0, kStoreBcd, 34, 0},
      {"int8", 0x10001, nullptr, nullptr, 0, kStoreInt8, 2, 0},
      {"varbytes", 0x4B0001, "WIDTH", nullptr, 10, kStoreVarBytes, 12, 0},
      {"fixed bytes", 0xB0010, nullptr, nullptr, 0, kStoreBytes, 16, 0},
      {"datetime", 0x80008, nullptr, nullptr, 0, kStoreDateTime, 8, 0},
  };
  for (const Case& c : cases) {
    PacketBuilder b(1);
    b.Column("c", c.type);
    if (c.param != nullptr && c.text != nullptr) b.Text(0, c.param, c.text);
    if (c.param != nullptr && c.text == nullptr) b.U16(0, c.param, c.number);
    DSBase store;
    ASSERT_EQ(Load(store, b.Take()), PacketResult::kOk) << c.what;
    EXPECT_EQ(store.Fields()[0].type, c.field_type) << c.what;
    EXPECT_EQ(store.Fields()[0].length, c.length) << c.what;
    EXPECT_EQ(store.Fields()[0].subtype, c.subtype) << c.what;
    // An unknown subtype is kept and written back; a known one is rewritten.
    const bool stored = c.subtype == 255;
    EXPECT_EQ(store.Parameters().size(), stored ? 1u : 0u) << c.what;
  }
}

TEST(StoreImport, RowValuesNullEmptyAndBlobs) {
  PacketBuilder b(2);
  b.Column("t", 0x490001).U16(0, "WIDTH", 5).Column("b", 0x4B0004);
  b.Status().Value(1, "").Value(0, nullptr);                 // empty text, empty blob
  b.Status().Blank().Value(kValueNotIncluded | 7, nullptr);  // null text, reference
  b.Status().Str("abcdefgh").Str("xyz");                     // text longer than width
  DSBase store;
  ASSERT_EQ(Load(store, b.Take()), PacketResult::kOk);
  ASSERT_EQ(store.SlotCount(), 3u);
  const FieldDescriptor& t = store.Fields()[0];
  const FieldDescriptor& blob = store.Fields()[1];
  EXPECT_EQ(store.State(1, t), kStateValue);
  EXPECT_EQ(store.Value(1, t)[0], 0);
  EXPECT_EQ(store.State(1, blob), kStateBlank) << "an empty blob loads as null";
  EXPECT_EQ(store.State(2, t), kStateBlank);
  std::uint32_t number;
  std::memcpy(&number, store.Value(2, blob), 4);
  EXPECT_EQ(number, kValueNotIncluded | 7) << "a reference keeps its length as the number";
  EXPECT_EQ(TextOfStored(store.StoredText(store.Value(3, t))), "abcde");
  // The reference goes out as its four-byte prefix alone.
  const auto out = Export(store);
  EXPECT_TRUE(Contains(out, {0x07, 0x00, 0x00, 0x80}));
}

TEST(StoreImport, DatasetParameters) {
  auto with = [](auto add) {
    PacketBuilder b(1);
    b.Column("id", 0x10004).Text(0, "SUBTYPE", "Autoinc");
    add(b);
    return b.Take();
  };
  {
    DSBase store;
    ASSERT_EQ(Load(store, with([](PacketBuilder& b) {
                     b.Param(1, "CHANGE_LOG", 0x820004, {6, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0,
                                                         0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 8, 1, 0, 0});
                   })),
              PacketResult::kOk);
    ASSERT_EQ(store.ChangeLog().size(), 2u);
    EXPECT_EQ(store.ChangeLog()[1], (ChangeLogEntry{2, 3, 8}));  // kind: the low byte
  }
  {
    DSBase store;
    EXPECT_EQ(Load(store, with([](PacketBuilder& b) {
                     b.Param(1, "CHANGE_LOG", 0x820004, {0, 0, 0, 0});
                   })),
              PacketResult::kInvalidParameter);
    EXPECT_FALSE(store.HasFieldTable()) << "a failed first load leaves the store empty";
  }
  {
    DSBase store;
    ASSERT_EQ(
        Load(store, with([](PacketBuilder& b) {
               b.I32(1, "AUTOINCVALUE", 101).Text(1, "EMPTY", "").Param(1, "ODD", 0x490001, {0});
             })),
        PacketResult::kOk);
    EXPECT_EQ(store.AutoincField(), 1u);
    EXPECT_EQ(store.AutoincNext(), 101u);
    EXPECT_EQ(store.Fields()[0].attributes & kFieldReadOnly, kFieldReadOnly);
    // "EMPTY" holds one zero byte and is kept; "ODD" has an empty value and is passed over.
    ASSERT_EQ(store.Parameters().size(), 1u);
    EXPECT_EQ(store.Parameters()[0].name, "EMPTY");
  }
}

// A parameter the store keeps leaves it as the bytes it came in, whatever its type word says:
// a Varying bit on a class that has a fixed form (a nested-table count, an integer) leaves
// the value fixed, as the reader measured it.
TEST(StoreImport, StoredParametersExportAsTheyCameIn) {
  const struct {
    std::uint32_t type;
    std::vector<std::uint8_t> value;  // in-memory form, as the writer takes it
  } cases[] = {
      {0x314E0002, {3, 0, 0, 0}},  // class 14 with Varying and stray high bits
      {0x004E0001, {7, 0, 0, 0}},
      {0x00410002, {5, 1}},                      // a signed 16-bit integer marked Varying
      {0x00490002, {3, 0, 'a', 'b', 0}},         // text: u16 prefix, then the bytes
      {0x004B0004, {2, 0, 0, 0, 0xFF, 0x00}},    // bytes behind a u32 prefix
      {0x00820002, {2, 0, 0, 0, 1, 0, 2, 0}},    // an array of two u16
      {0x80010004, {1, 2, 3, 4}},                // with Roundtrip
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    PacketBuilder b(1);
    b.Column("id", 0x10004).Param(1, "P", c.type, c.value);
    const auto packet = b.Take();
    DSBase store;
    ASSERT_EQ(Load(store, packet), PacketResult::kOk);
    EXPECT_EQ(Export(store), packet);
  }
}

// Each element's first field is named after its array; an array in an array names its
// elements after the name it has itself been given, so a second load names them alike.
TEST(StoreImport, ArrayElementsAreNamedAfterTheirArray) {
  PacketBuilder b(3);
  b.Column("a", 0x030D0001).Column("inner", 0x030D0002).Column("x", 0x10004);
  const auto packet = b.Take();
  DSBase store;
  ASSERT_EQ(Load(store, packet), PacketResult::kOk);
  std::vector<std::string> names;
  for (const FieldDescriptor& f : store.Fields()) names.emplace_back(f.Name());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a[0]", "a[0][0]", "a[0][1]"}));
  const auto first = Export(store);
  DSBase again;
  ASSERT_EQ(Load(again, first), PacketResult::kOk);
  EXPECT_EQ(Export(again), first);
}

// The export writes "WIDTH" and "DECIMALS" as 16-bit values; a field that needs more could
// not come back as itself, so the import refuses it.
TEST(StoreImport, WidthsAndScalesBeyondSixteenBitsAreRefused) {
  const struct {
    std::uint32_t type;
    const char* name;
    std::uint32_t value;
    PacketResult expected;
  } cases[] = {
      {0x50012, "WIDTH", 70000, PacketResult::kInvalidFieldType},     // a decimal's precision
      {0x4B0004, "WIDTH", 70000, PacketResult::kInvalidFieldType},    // a blob's width
      {0x10004, "DECIMALS", 70000, PacketResult::kInvalidFieldType},
      {0x10004, "WIDTH", 70000, PacketResult::kOk},                   // not written back
      {0x50012, "WIDTH", 65535, PacketResult::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    PacketBuilder b(1);
    b.Column("c", c.type).I32(0, c.name, c.value);
    DSBase store;
    EXPECT_EQ(Load(store, b.Take()), c.expected);
  }
}

TEST(StoreImport, PacketWithoutColumnsIsRefusedAndTheStoreStaysUsable) {
  PacketBuilder b(1);
  b.Column("id", 0x10004).Status().Fixed<std::int32_t>(5);
  auto packet = b.Take();
  auto headless = packet;
  headless[kHeaderFlagsAt] &= static_cast<std::uint8_t>(~kPacketHasColumns);
  DSBase store;
  EXPECT_EQ(Load(store, headless), PacketResult::kNoMetadata);
  EXPECT_FALSE(store.WasLoaded());
  EXPECT_EQ(Load(store, packet), PacketResult::kOk);
  EXPECT_EQ(store.Order().size(), 1u);
}

TEST(StoreImport, FurtherRowsOnlyPacketsAreAppendedUnlogged) {
  PacketBuilder first(1);
  first.Column("id", 0x10004).Status().Fixed<std::int32_t>(1);
  auto p1 = first.Take();
  ASSERT_EQ(first.writer().ResetPacketWriter(), PacketResult::kOk);
  first.Status().Fixed<std::int32_t>(2).Status().Fixed<std::int32_t>(3);
  auto p2 = first.Take();
  ASSERT_EQ(first.writer().ResetPacketWriter(), PacketResult::kOk);
  first.Status().Fixed<std::int32_t>(4);
  auto p3 = first.Take();

  DSBase store;
  ASSERT_EQ(Load(store, p1, false), PacketResult::kOk);
  ASSERT_EQ(Load(store, p2, false), PacketResult::kOk);
  ASSERT_EQ(Load(store, p3, true), PacketResult::kOk);
  ASSERT_EQ(store.Order().size(), 4u);
  for (std::uint32_t k = 0; k < 4; ++k) {
    std::int32_t v;
    std::memcpy(&v, store.Value(store.Order()[k], store.Fields()[0]), 4);
    EXPECT_EQ(v, static_cast<std::int32_t>(k + 1));
  }
  EXPECT_TRUE(store.ChangeLog().empty());
  EXPECT_TRUE(store.LogsChanges()) << "the switch is restored after appending";

  DSBase fresh;
  EXPECT_EQ(Load(fresh, p2), PacketResult::kNoMetadata);
  EXPECT_EQ(AcceptDataPacket(fresh, std::nullopt, true), PacketResult::kNotApplicable);
}

TEST(StoreImport, NestedRowsTakeLinkNumbersAndExportAgain) {
  // master: id, kids (nested: n); three kids in the first row, none in the second.
  PacketBuilder b(3);
  b.Column("id", 0x10004).Column("kids", 0x50E0001).Column("n", 0x10002).Close();
  b.Status().Fixed<std::int32_t>(1).Fixed<std::uint32_t>(3);
  for (std::int16_t n : {10, 11, 12}) b.Status().Fixed<std::int16_t>(n);
  b.Status().Fixed<std::int32_t>(2).Fixed<std::uint32_t>(0);
  const auto packet = b.Take();

  DSBase store;
  ASSERT_EQ(Load(store, packet), PacketResult::kOk);
  ASSERT_EQ(store.Links().size(), 1u);
  const DSBase& kids = *store.Links()[0].store;
  ASSERT_EQ(kids.SlotCount(), 3u);
  const FieldDescriptor& link = kids.Fields()[kids.LinkField() - 1];
  EXPECT_EQ(link.Name(), "LINK_FIELD");
  for (std::uint32_t r = 1; r <= 3; ++r) {
    std::uint32_t l;
    std::memcpy(&l, kids.Value(r, link), 4);
    EXPECT_EQ(l, 1u);
  }
  std::uint32_t l2;
  std::memcpy(&l2, store.Value(2, store.Fields()[1]), 4);
  EXPECT_EQ(l2, 2u);
  EXPECT_EQ(Export(store), packet);
}

// A nested level with a change log carries each row's record number in its link column; a
// master's detail records need not be stored one after another, and a number no packet of
// this size can reach is refused.
TEST(StoreImport, NestedChangeLogRecordsTakeTheirNumbers) {
  // master: id, kids (nested: n, LINK_FIELD); master 1 owns records 1 and 3, master 2 owns 2.
  auto packet_with = [](std::uint32_t third) {
    PacketBuilder b(4);
    b.Column("id", 0x10004)
        .Column("kids", 0x50E0002)
        .Column("n", 0x10002)
        .Column("LINK_FIELD", 0x20004, kFieldHidden | kFieldLinkField)
        .Param(1, "CHANGE_LOG", 0x820004, {3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0})
        .Close();
    b.Status().Fixed<std::int32_t>(1).Fixed<std::uint32_t>(2);
    b.Status().Fixed<std::int16_t>(10).Fixed<std::uint32_t>(1);
    b.Status(kStatusInserted).Fixed<std::int16_t>(30).Fixed<std::uint32_t>(third);
    b.Status().Fixed<std::int32_t>(2).Fixed<std::uint32_t>(1);
    b.Status().Fixed<std::int16_t>(20).Fixed<std::uint32_t>(2);
    return b.Take();
  };
  const auto packet = packet_with(3);
  DSBase store;
  ASSERT_EQ(Load(store, packet), PacketResult::kOk);
  const DSBase& kids = *store.Links()[0].store;
  ASSERT_EQ(kids.SlotCount(), 3u);
  for (std::int16_t r = 1; r <= 3; ++r) {
    std::int16_t n;
    std::memcpy(&n, kids.Value(static_cast<std::uint32_t>(r), kids.Fields()[0]), 2);
    EXPECT_EQ(n, r * 10) << "record " << r;
  }
  EXPECT_EQ(Export(store), packet);

  // Far beyond the rows a packet of this size holds, though the store could make room for it.
  const auto hostile = packet_with(1'000'000);
  DSBase refused;
  EXPECT_EQ(Load(refused, hostile), PacketResult::kInvalidParameter);
  EXPECT_FALSE(refused.HasFieldTable());
}

TEST(StoreImport, HostileCountsAndTruncationFailCleanly) {
  PacketBuilder b(1);
  b.Column("id", 0x10004).Status().Fixed<std::int32_t>(1);
  auto packet = b.Take();
  // A row count of four billion reserves nothing near that; the rows run out and the load
  // fails as a mismatch, leaving the store empty.
  auto huge = packet;
  std::memset(huge.data() + kHeaderRowCountAt, 0xFF, 4);
  DSBase store;
  EXPECT_EQ(Load(store, huge), PacketResult::kPacketMismatch);
  EXPECT_FALSE(store.HasFieldTable());
  for (std::size_t cut = 0; cut < packet.size(); ++cut) {
    DSBase s;
    std::vector<std::uint8_t> part(packet.begin(),
                                   packet.begin() + static_cast<std::ptrdiff_t>(cut));
    if (Load(s, part) == PacketResult::kOk) {
      EXPECT_EQ(s.Order().size(), 0u) << cut;
    }
  }
}

}  // namespace
}  // namespace tolva
