#include "wire/dataset/store_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "wire/dataset/ds_base_testing.h"
#include "wire/dataset/store_import.h"

namespace tolva {
namespace {

using testing::Hex;
using testing::MakeField;
using testing::RecordBuilder;
using testing::SetFields;

std::vector<std::uint8_t> Stream(DSBase& store, PacketResult expected = PacketResult::kOk) {
  PacketArray packet;
  EXPECT_EQ(StreamDataPacket(store, packet), expected);
  return std::vector<std::uint8_t>(packet.data(), packet.data() + packet.size());
}

// id (i32) and name (text, width 20): the two-column table of the byte-for-byte tests.
void MakeIdName(DSBase& store) {
  SetFields(store, {MakeField("id", kStoreInt32, 4), MakeField("name", kStoreText, 21, 20)});
}

TEST(StoreExport, WritesTheIdNameTableByteForByte) {
  DSBase store;
  MakeIdName(store);
  RecordBuilder(store).Set<std::int32_t>(1, 42).Text(2, "abc").Append();
  EXPECT_EQ(Stream(store), Hex("9619E0BD 01000000 18000000 0200 01000000 03000000 3E00"
                               "026964 04000100 0000 0000"
                               "046E616D65 01004900 0000 0100 055749445448 02000200 1400"
                               "0000"
                               "00 00 2A000000 03616263"));
}

TEST(StoreExport, NullEmptyAndTextAreDistinctOnTheWire) {
  DSBase store;
  MakeIdName(store);
  RecordBuilder(store).Set<std::int32_t>(1, 1).Text(2, "").Append();  // empty: 01 00
  RecordBuilder(store).Set<std::int32_t>(1, 2).Append();              // null name: Blank
  const auto p = Stream(store);
  const std::vector<std::uint8_t> rows(p.begin() + 62, p.end());
  EXPECT_EQ(rows, Hex("00 00 01000000 0100  00 04 02000000"));
}

TEST(StoreExport, TextPrefixWidthFollowsTheFieldLength) {
  struct Case {
    std::uint32_t type, width, length;
    std::uint32_t expected;
  } cases[] = {
      {kStoreText, 253, 254, 0x490001},
      {kStoreText, 254, 255, 0x490002},
      {kStoreVarBytes, 252, 254, 0x4B0001},
      {kStoreVarBytes, 253, 255, 0x4B0002},
      {kStoreWideText, 252, 254, 0x4A0001},
      {kStoreBcd, 10, 7, 0x50007},
      {kStoreBlob, 0, 4, 0x4B0004},
      {kStoreInt8, 0, 2, 0x10001},
      {16, 0, 4, 0},
      {0x1234, 0, 4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FieldTypeToPacketType(c.type, c.length, c.width), c.expected) << c.type;
  }
}

TEST(StoreExport, EmptyStoreAndMissingFieldTable) {
  DSBase empty;
  Stream(empty, PacketResult::kPacketMismatch);
  DSBase store;
  MakeIdName(store);
  const auto p = Stream(store);
  ASSERT_EQ(p.size(), 62u);  // header, columns, parameters; no row
  EXPECT_EQ(p[14], 0);       // RowCount 0
  EXPECT_EQ(Stream(store), p) << "streaming twice gives the same packet";
}

// The rows a store with records of every status writes, with logging on or off and with
// or without change-log entries.
TEST(StoreExport, WhichRowsGoOutAndWithWhichStatus) {
  struct Case {
    const char* what;
    bool log_changes;
    bool with_log_entries;
    std::vector<std::uint8_t> statuses;  // of the rows written, in order
  } cases[] = {
      {"log off: prior, deleted and free left out, the rest cleared", false, false, {0, 0, 0}},
      {"log on without entries: free left out, the rest as they are",
       true,
       false,
       {0, kStatusInserted, kStatusModified, kStatusPrior, kStatusDeleted}},
      {"entries: every slot in storage order",
       true,
       true,
       {0, kStatusInserted, kStatusModified, kStatusPrior, kStatusDeleted, kStatusFree}},
  };
  for (const Case& c : cases) {
    DSBase store;
    SetFields(store, {MakeField("id", kStoreInt32, 4)});
    const std::uint8_t attributes[] = {
        0, kStatusInserted, kStatusModified, kStatusPrior, kStatusDeleted, kStatusFree};
    std::int32_t id = 0;
    // Bare slots, outside the order: the rows come from the slots.
    for (std::uint8_t a : attributes) RecordBuilder(store).Set(1, ++id).Slot(a);
    store.SetChangeLogging(c.log_changes);
    if (c.with_log_entries) {
      // The log as a packet carries it: u32 count, then (record, previous, kind) triples.
      const std::uint32_t log[] = {6, 2, 0, kChangeInsert, 3, 4, kChangeModify};
      ASSERT_EQ(ApplyDatasetAttribute(store, 0, "CHANGE_LOG",
                                      MakeTypeWord(kClassUnsigned, 4) | kTypeArrayValue,
                                      {reinterpret_cast<const std::uint8_t*>(log), sizeof log}),
                PacketResult::kOk);
    }
    const auto p = Stream(store);
    std::uint32_t rows;
    std::memcpy(&rows, p.data() + kHeaderRowCountAt, 4);
    ASSERT_EQ(rows, c.statuses.size()) << c.what;
    // Each row: status, one state byte, four value bytes; the rows close the packet.
    const std::size_t first = p.size() - rows * 6;
    for (std::size_t k = 0; k < rows; ++k) {
      EXPECT_EQ(p[first + k * 6], c.statuses[k]) << c.what << " row " << k;
    }
    const bool has_log = std::search(p.begin(), p.end(), std::begin("CHANGE_LOG"),
                                     std::end("CHANGE_LOG") - 1) != p.end();
    EXPECT_EQ(has_log, c.with_log_entries) << c.what;
  }
}

TEST(StoreExport, BcdGoesOutAsEighteenBytes) {
  DSBase store;
  SetFields(store, {MakeField("amount", kStoreBcd, 7, 10, 2)});
  const std::uint8_t bcd[7] = {10, 2, 0x00, 0x00, 0x01, 0x23, 0x45};
  RecordBuilder(store).Bytes(1, bcd, sizeof(bcd)).Append();
  const auto p = Stream(store);
  // The row ends the packet: its value is the store's 7 bytes, padded to 18 with zeros.
  std::vector<std::uint8_t> expected(std::begin(bcd), std::end(bcd));
  expected.resize(18, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(p.end() - 18, p.end()), expected);
  std::uint32_t type;
  const auto name = std::search(p.begin(), p.end(), std::begin("amount"), std::end("amount") - 1);
  std::memcpy(&type, &*(name + 6), 4);
  EXPECT_EQ(type, 0x50007u);
}

}  // namespace
}  // namespace tolva
