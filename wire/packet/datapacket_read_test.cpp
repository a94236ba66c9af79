/*
 * Tests that DatapacketRead follows its documented calling order and answers: a hand-built two-row
 * packet is read through metadata and rows, and smaller packets built with DatapacketWrite or cut
 * from that one cover each refusal. Header checks, name cutting, buffer bounds, blank, unchanged
 * and not-included fields, rows-only further packets, truncation, level limits and type errors
 * reported after the metadata each get a test. Every test opens its own reader, since the reader
 * keeps a view of the bytes and its cursor state between calls.
 */
#include "wire/packet/datapacket_read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wire/packet/datapacket_write.h"
#include "wire/packet/packet_format.h"
#include "wire/packet/packet_testing.h"

namespace tolva {
namespace {

// The id/name table: "id" int32, "name" one-byte-prefix text with WIDTH 20; rows (42,
// "abc") and (7, null).
const Bytes kTwoRows = {
    0x96, 0x19, 0xE0, 0xBD, 0x01, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x3E, 0x00, 0x02, 0x69, 0x64, 0x04, 0x00, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x04, 0x6E, 0x61, 0x6D, 0x65, 0x01, 0x00, 0x49, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x05, 0x57, 0x49, 0x44, 0x54, 0x48, 0x02, 0x00, 0x02, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x2A, 0x00, 0x00, 0x00, 0x03, 0x61, 0x62, 0x63, 0x00, 0x04, 0x07, 0x00, 0x00, 0x00,
};

// Reads the example's metadata the way the store import does.
void ReadExampleMetadata(DatapacketRead& r) {
  ColumnDescriptor c;
  ASSERT_PACKET_OK(r.ReadPacketColumn(c));
  EXPECT_EQ(c.Name(), "id");
  EXPECT_EQ(c.type, 0x00010004u);
  std::uint32_t length = 0;
  // "id" has no parameters. While its level still lacks a column, the exhausted cursor answers
  // kEndOfTable and changes nothing, so the next column can be read at once.
  EXPECT_EQ(r.PeekAttributeLength(length), PacketResult::kEndOfTable);
  ASSERT_PACKET_OK(r.ReadPacketColumn(c));
  EXPECT_EQ(c.Name(), "name");
  EXPECT_EQ(c.type, 0x00490001u);
  ASSERT_PACKET_OK(r.PeekAttributeLength(length));
  EXPECT_EQ(length, 2u);
  char name[256];
  std::uint32_t type = 0;
  std::uint16_t width = 0;
  ASSERT_PACKET_OK(r.ReadPacketAttribute(name, &type, &length, &width));
  EXPECT_STREQ(name, "WIDTH");
  EXPECT_EQ(type, 0x00020002u);
  EXPECT_EQ(width, 20);
  // After the level's last column, this kEndOfTable also reads the level's dataset count and
  // switches the cursor to the dataset parameters.
  EXPECT_EQ(r.ReadPacketAttribute(name, &type, &length, &width), PacketResult::kEndOfTable);
  EXPECT_EQ(r.ReadPacketColumn(c), PacketResult::kEndOfTable);
  // A peek still ends the metadata: level 0's dataset parameters are exhausted, so the reader
  // builds the field tables and starts the rows.
  EXPECT_EQ(r.PeekAttributeLength(length), PacketResult::kEndOfTable);  // ends the metadata
  EXPECT_EQ(r.ReadPacketColumn(c), PacketResult::kEndOfTable);
}

TEST(DatapacketRead, ReadsTheIdNameTable) {
  DatapacketRead r;
  ASSERT_PACKET_OK(r.OpenPacket(kTwoRows));
  EXPECT_EQ(r.ColumnCount(), 2);
  EXPECT_EQ(r.RowCount(), 2u);
  std::uint32_t length = 0;
  std::uint8_t status = 9;
  char buffer[16];
  // Fields are refused until the metadata is done, so this call changes nothing.
  EXPECT_EQ(r.ReadPacketField(length, buffer, &status), PacketResult::kNotApplicable);
  ReadExampleMetadata(r);

  struct Field {
    PacketResult answer;
    std::uint8_t status;
    std::uint32_t length;
    std::string bytes;
  } fields[] = {
      {PacketResult::kOk, kFieldValue, 1, std::string(1, '\0')},
      {PacketResult::kOk, kFieldValue, 4, std::string("\x2A\0\0\0", 4)},
      {PacketResult::kOk, kFieldValue, 3, "abc"},
      {PacketResult::kOk, kFieldValue, 1, std::string(1, '\0')},
      {PacketResult::kOk, kFieldValue, 4, std::string("\x07\0\0\0", 4)},
      {PacketResult::kFieldIsBlank, kFieldBlank, 0, ""},
      {PacketResult::kEndOfTable, 9, 0, ""},
  };
  // Each row gives its RowStatus first, then one field per column. The blank name of the second
  // row answers kFieldIsBlank, while its peek answers kOk. After the second row's last field the
  // reader is released, so both calls answer kEndOfTable and `status` keeps its 9.
  for (const Field& f : fields) {
    std::uint32_t peeked = 0;
    EXPECT_EQ(r.PeekFieldLength(peeked),
              f.answer == PacketResult::kFieldIsBlank ? PacketResult::kOk : f.answer);
    length = sizeof buffer;
    status = 9;
    ASSERT_EQ(r.ReadPacketField(length, buffer, &status), f.answer);
    if (f.answer == PacketResult::kEndOfTable) break;
    EXPECT_EQ(peeked, f.length);
    EXPECT_EQ(status, f.status);
    ASSERT_EQ(length, f.length);
    EXPECT_EQ(std::string(buffer, length), f.bytes);
  }
}

TEST(DatapacketRead, RefusesHeaders) {
  // The signature is written after the value, so the "other signature" case replaces the whole
  // signature. Every other case keeps kPacketSignature unless it names another.
  auto with = [](std::size_t at, std::uint16_t value, std::uint32_t signature = kPacketSignature) {
    Bytes b = kTwoRows;
    std::memcpy(b.data() + at, &value, 2);
    std::memcpy(b.data() + kHeaderSignatureAt, &signature, 4);
    return b;
  };
  struct Case {
    const char* what;
    Bytes packet;
    PacketResult expected;
  } cases[] = {
      {"empty", {}, PacketResult::kNotApplicable},
      {"short header", Bytes(kTwoRows.begin(), kTwoRows.begin() + 23),
       PacketResult::kPacketMismatch},
      {"minor 4", with(kHeaderMinorVersionAt, 4), PacketResult::kPacketMismatch},
      {"major 4", with(kHeaderMajorVersionAt, 4), PacketResult::kPacketMismatch},
      {"minor 3", with(kHeaderMinorVersionAt, 3), PacketResult::kOk},
      {"other signature", with(0, 0, 0x12345678), PacketResult::kPacketMismatch},
      {"alt signature, major 9", with(kHeaderMajorVersionAt, 9, kPacketAltSignature),
       PacketResult::kOk},
      {"xml mode", with(kHeaderFlagsAt, 0x8003), PacketResult::kPacketMismatch},
      {"header size past the end", with(kHeaderSizeAt, 0xFFFF), PacketResult::kPacketMismatch},
  };
  // A fresh reader per case, so an accepted packet cannot affect the next case.
  for (const Case& c : cases) {
    DatapacketRead r;
    EXPECT_EQ(r.OpenPacket(c.packet), c.expected) << c.what;
  }
}

TEST(DatapacketRead, LongNamesAreCutAndEmptyNamesRefused) {
  // Keeps the 24-byte header, sets one column, and appends a column entry. The name length byte
  // sits at offset 24, followed by 40 letters, the type word, the attributes and a parameter count
  // of 0.
  Bytes b(kTwoRows.begin(), kTwoRows.begin() + 24);
  b[kHeaderColumnCountAt] = 1;
  b.push_back(40);
  for (int i = 0; i < 40; ++i) b.push_back(static_cast<std::uint8_t>('A' + i % 26));
  b.insert(b.end(), {0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
  DatapacketRead r;
  ASSERT_PACKET_OK(r.OpenPacket(b));
  ColumnDescriptor c;
  ASSERT_PACKET_OK(r.ReadPacketColumn(c));
  // Only the first 31 of the 40 letters are kept (A to Z, then A to E). The reader still steps
  // over all 40 bytes.
  EXPECT_EQ(c.Name(), std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE"));
  EXPECT_EQ(c.type, 0x00010004u);

  // A name length of 0 is refused before the entry's size is checked. Reopening the same reader
  // forgets the earlier column.
  b[24] = 0;
  ASSERT_PACKET_OK(r.OpenPacket(b));
  EXPECT_EQ(r.ReadPacketColumn(c), PacketResult::kNullFieldName);
}

TEST(DatapacketRead, NextColumnWaitsForTheParameters) {
  DatapacketWrite w;
  std::uint16_t v = 1;
  ASSERT_PACKET_OK(w.BeginPacket(3, 2));
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("a", MakeTypeWord(kClassInteger, 4))));
  ASSERT_PACKET_OK(w.AddPacketAttribute(0, "P", MakeTypeWord(kClassUnsigned, 2), 2, &v));
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("b", MakeTypeWord(kClassInteger, 4))));
  Bytes b = TakeBytes(w);
  DatapacketRead r;
  ASSERT_PACKET_OK(r.OpenPacket(b));
  ColumnDescriptor c;
  ASSERT_PACKET_OK(r.ReadPacketColumn(c));
  // Column "a" still has its parameter "P" unread, so the next column is refused until that
  // parameter is consumed.
  EXPECT_EQ(r.ReadPacketColumn(c), PacketResult::kNotApplicable);
  char name[256];
  std::uint32_t length = 2;
  // Both a name and a value buffer are given, so this read consumes "P" and frees the cursor for
  // "b".
  ASSERT_PACKET_OK(r.ReadPacketAttribute(name, nullptr, &length, &v));
  ASSERT_PACKET_OK(r.ReadPacketColumn(c));
  EXPECT_EQ(c.Name(), "b");
}

TEST(DatapacketRead, BuffersBoundEveryCopy) {
  DatapacketRead r;
  ASSERT_PACKET_OK(r.OpenPacket(kTwoRows));
  ColumnDescriptor c;
  ASSERT_PACKET_OK(r.ReadPacketColumn(c));
  ASSERT_PACKET_OK(r.ReadPacketColumn(c));
  char small_name[5];
  char name[256];
  std::uint32_t length = 1;
  std::uint8_t value[2];
  // "WIDTH" needs 6 bytes with its terminating zero, so a 5-byte name buffer is refused before
  // anything is copied.
  EXPECT_EQ(r.ReadPacketAttribute(small_name, nullptr, nullptr, nullptr),
            PacketResult::kInvalidParameter);
  // A value room of 1 is too small for the 2-byte WIDTH. The needed length is stored and the entry
  // is not consumed.
  EXPECT_EQ(r.ReadPacketAttribute(name, nullptr, &length, value), PacketResult::kInvalidParameter);
  EXPECT_EQ(length, 2u);  // the needed length
  // A value buffer without `length` is refused, because its room cannot be known.
  EXPECT_EQ(r.ReadPacketAttribute(name, nullptr, nullptr, value), PacketResult::kInvalidParameter);
  ASSERT_PACKET_OK(r.ReadPacketAttribute(name, nullptr, &length, value));
  // Neither call consumes an entry, so each loop ends at the first non-kOk answer. The first loop
  // moves to the dataset parameters. The second, finding none, ends the metadata.
  while (r.PeekAttributeLength(length) == PacketResult::kOk) {
  }
  while (r.ReadPacketAttribute({}, nullptr, nullptr, nullptr) == PacketResult::kOk) {
  }
  std::uint8_t status = 0;
  length = 0;
  // A value buffer with `length` 0 is refused before the row is touched.
  EXPECT_EQ(r.ReadPacketField(length, value, &status), PacketResult::kInvalidParameter);
  length = 1;
  ASSERT_PACKET_OK(r.ReadPacketField(length, value, &status));
  length = 4;
  std::uint8_t id[4];
  ASSERT_PACKET_OK(r.ReadPacketField(length, id, &status));
  // The refusal returns before `length` is overwritten, so the caller's 2 survives.
  length = 2;  // "abc" needs 3: refused, length left as it was
  EXPECT_EQ(r.ReadPacketField(length, value, &status), PacketResult::kInvalidParameter);
  EXPECT_EQ(length, 2u);
}

TEST(DatapacketRead, UnchangedFieldsAndBlobsNotIncluded) {
  DatapacketWrite w;
  ASSERT_PACKET_OK(w.BeginPacket(3, 2));
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("a", MakeTypeWord(kClassInteger, 4))));
  ASSERT_PACKET_OK(
      w.AddPacketColumn(MakeColumnDescriptor("b", MakeTypeWord(kClassBytes, 4, kTypeVarying))));
  ASSERT_PACKET_OK(PutStatus(w, kStatusModified));
  ASSERT_PACKET_OK(w.PutPacketField(kFieldUnchanged, 0, nullptr));
  // Bit 31 in the length marks a value not included: the field brings no bytes.
  ASSERT_PACKET_OK(w.PutPacketField(kFieldValue, 0x80000003, nullptr));
  Bytes b = TakeBytes(w);
  DatapacketRead r;
  ASSERT_PACKET_OK(r.OpenPacket(b));
  ReadMetadata(r);
  std::uint8_t buffer[8];
  std::uint32_t length = sizeof buffer;
  std::uint8_t status = 0;
  ASSERT_PACKET_OK(r.ReadPacketField(length, buffer, &status));
  EXPECT_EQ(buffer[0], kStatusModified);
  length = sizeof buffer;
  // An unchanged field copies nothing and reports length 0 with status kFieldUnchanged.
  ASSERT_PACKET_OK(r.ReadPacketField(length, buffer, &status));
  EXPECT_EQ(status, kFieldUnchanged);
  EXPECT_EQ(length, 0u);
  std::uint32_t peeked = 0;
  ASSERT_PACKET_OK(r.PeekFieldLength(peeked));
  EXPECT_EQ(peeked, 0x80000003u);
  // The length reported has bit 31 set, so no room check applies and nothing is copied.
  length = 1;  // no room needed: nothing is copied
  ASSERT_PACKET_OK(r.ReadPacketField(length, buffer, &status));
  EXPECT_EQ(length, 0x80000003u);
  EXPECT_EQ(r.ReadPacketField(length, buffer, &status), PacketResult::kEndOfTable);
}

TEST(DatapacketRead, PacketWithoutRowsYieldsNone) {
  DatapacketWrite w;
  ASSERT_PACKET_OK(w.BeginPacket(3, 1));
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("a", MakeTypeWord(kClassInteger, 4))));
  Bytes b = TakeBytes(w);
  DatapacketRead r;
  ASSERT_PACKET_OK(r.OpenPacket(b));
  // With RowCount 0, ending the metadata releases the reader at once, since the first row number 1
  // already exceeds the count.
  ReadMetadata(r);
  std::uint32_t length = 4;
  std::uint8_t v[4];
  EXPECT_EQ(r.ReadPacketField(length, v, nullptr), PacketResult::kEndOfTable);
}

TEST(DatapacketRead, FurtherPackets) {
  // Columns from the full example, then rows-only packets for them.
  DatapacketRead r;
  ASSERT_PACKET_OK(r.OpenPacket(kTwoRows));
  ReadMetadata(r);
  DatapacketWrite w;
  const ColumnDescriptor columns[] = {MakeColumnDescriptor("id", MakeTypeWord(kClassInteger, 4)),
                                      MakeColumnDescriptor("name", 0x00490001)};
  ASSERT_PACKET_OK(w.BeginPacketWithColumns(3, 2, columns));
  ASSERT_PACKET_OK(PutStatus(w));
  ASSERT_PACKET_OK(PutU32(w, 5));
  ASSERT_PACKET_OK(PutText(w, "xy"));
  Bytes further = TakeBytes(w);

  DatapacketRead fresh;
  // A reader that never read a full packet's metadata has no columns to read rows with.
  EXPECT_EQ(fresh.OpenFurtherPacket(further), PacketResult::kNotApplicable);
  // The empty span is checked before the metadata state, so this reader still answers
  // kInvalidParameter.
  EXPECT_EQ(r.OpenFurtherPacket({}), PacketResult::kInvalidParameter);
  ASSERT_PACKET_OK(r.OpenFurtherPacket(further));
  char buffer[8];
  std::uint32_t length = sizeof buffer;
  std::uint8_t status = 0;
  for (int i = 0; i < 3; ++i) {
    length = sizeof buffer;
    ASSERT_PACKET_OK(r.ReadPacketField(length, buffer, &status));
  }
  // The buffer still holds the third field, the text of the only row.
  EXPECT_EQ(std::string(buffer, length), "xy");
  EXPECT_EQ(r.ReadPacketField(length, buffer, &status), PacketResult::kEndOfTable);

  // HasRowDataOffset with RowCount 0: nothing, though bytes follow the header.
  Bytes empty = further;
  // Writes only the low byte of RowCount, which is enough here because the count fits in that
  // byte.
  empty[kHeaderRowCountAt] = 0;
  ASSERT_PACKET_OK(r.OpenFurtherPacket(empty));
  EXPECT_EQ(r.ReadPacketField(length, buffer, &status), PacketResult::kEndOfTable);
  Bytes beyond = further;
  // The offset now points past the end of the packet, so the open is refused.
  beyond[kHeaderRowDataOffsetAt] = 0xFF;
  EXPECT_EQ(r.OpenFurtherPacket(beyond), PacketResult::kPacketMismatch);
}

// Every cut of a packet ends in a code, never in a read past the end.
TEST(DatapacketRead, TruncatedPacketsAnswerMismatch) {
  // Starts at 24 so that the header always survives and OpenPacket succeeds; only the entries and
  // rows are cut.
  for (std::size_t cut = 24; cut < kTwoRows.size(); ++cut) {
    Bytes b(kTwoRows.begin(), kTwoRows.begin() + cut);
    DatapacketRead r;
    ASSERT_PACKET_OK(r.OpenPacket(b));
    PacketResult last = PacketResult::kOk;
    ColumnDescriptor c;
    char name[256];
    std::uint8_t value[64];
    std::uint32_t length = 0;
    // Each step tries a column, then a parameter, then a field. kNotApplicable from a field before
    // the metadata ends is treated as progress. The 40-step bound keeps a stuck reader from
    // looping forever.
    for (int step = 0; step < 40 && last != PacketResult::kPacketMismatch; ++step) {
      length = sizeof value;
      last = r.ReadPacketColumn(c);
      if (last == PacketResult::kEndOfTable || last == PacketResult::kNotApplicable) {
        last = r.ReadPacketAttribute(name, nullptr, &length, value);
      }
      if (last == PacketResult::kEndOfTable || last == PacketResult::kNotApplicable) {
        length = sizeof value;
        last = r.ReadPacketField(length, value, nullptr);
        if (last == PacketResult::kNotApplicable) last = PacketResult::kOk;
      }
    }
    EXPECT_EQ(last, PacketResult::kPacketMismatch) << "cut at " << cut;
  }
}

// A nested-table column that claims more columns than the packet has, and one more level
// than allowed.
TEST(DatapacketRead, RefusesImpossibleLevels) {
  Bytes b(kTwoRows.begin(), kTwoRows.begin() + 24);
  b[kHeaderColumnCountAt] = 2;
  // One column entry whose nested count exceeds the single column the level has left, so it is
  // refused before anything is appended.
  b.insert(b.end(), {0x01, 'n', 0x05, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00});
  DatapacketRead r;
  ASSERT_PACKET_OK(r.OpenPacket(b));
  ColumnDescriptor c;
  EXPECT_EQ(r.ReadPacketColumn(c), PacketResult::kPacketMismatch);

  Bytes deep(kTwoRows.begin(), kTwoRows.begin() + 24);
  deep[kHeaderColumnCountAt] = 64;
  // Each nested column claims all the columns that follow it, so every count fits.
  for (int k = 0; k < 64; ++k) {
    deep.insert(deep.end(), {0x01, 'n', static_cast<std::uint8_t>(63 - k), 0x00, 0x0E, 0x00, 0x00,
                             0x00, 0x00, 0x00});
  }
  ASSERT_PACKET_OK(r.OpenPacket(deep));
  // After 62 columns the reader holds 63 levels. The 63rd nested column would open a 64th level
  // and is refused.
  for (int k = 0; k < 62; ++k) ASSERT_PACKET_OK(r.ReadPacketColumn(c)) << k;
  EXPECT_EQ(r.ReadPacketColumn(c), PacketResult::kNotApplicable);
}

// A column type no codec fits is answered when the metadata ends and by every field read.
TEST(DatapacketRead, InvalidColumnTypeStopsTheRows) {
  Bytes b = kTwoRows;
  b[27] = 0x03;  // "id" becomes a 3-byte integer
  DatapacketRead r;
  ASSERT_PACKET_OK(r.OpenPacket(b));
  ColumnDescriptor c;
  char name[256];
  std::uint8_t value[8];
  std::uint32_t length = sizeof value;
  ASSERT_PACKET_OK(r.ReadPacketColumn(c));
  ASSERT_PACKET_OK(r.ReadPacketColumn(c));
  // Reads WIDTH. The next call reads the dataset count, and the one after ends the metadata.
  ASSERT_PACKET_OK(r.ReadPacketAttribute(name, nullptr, &length, value));
  EXPECT_EQ(r.ReadPacketAttribute(name, nullptr, &length, value), PacketResult::kEndOfTable);
  // Instead of kEndOfTable, the end of the metadata reports that the field tables could not be
  // built.
  EXPECT_EQ(r.ReadPacketAttribute(name, nullptr, &length, value), PacketResult::kInvalidFieldType);
  // Each later field read repeats the stored table failure.
  EXPECT_EQ(r.ReadPacketField(length, value, nullptr), PacketResult::kInvalidFieldType);
}

TEST(DatapacketRead, ErrorText) {
  DatapacketRead r;
  char text[127];
  // Delegates to the shared error-text function in packet_result.h.
  ASSERT_PACKET_OK(r.GetPacketErrorText(PacketResult::kNullFieldName, text, sizeof text));
  EXPECT_STREQ(text, "Field name can't be null, datapacket may be corrupted");
  // Only binary packets are read, so the XML mode is always 0.
  EXPECT_EQ(r.GetPacketXmlMode(), 0u);
}

}  // namespace
}  // namespace tolva
