/*
 * Checks the packet bytes that DatapacketWrite produces against expected layouts, and the order of
 * calls it enforces. Each test begins a packet with a count of column entries, adds entries and
 * parameters, closes levels with CloseLevel, puts rows as a status followed by one field per
 * column, and takes the bytes out. The expected sizes show a 24-byte header, then metadata, then
 * the rows. In the metadata, an entry without parameters takes 9 bytes plus its name, and a 2-byte
 * dataset parameter count follows the entries. Each row is a status byte, field-state bytes at two
 * bits per column, then the values.
 */
#include "wire/packet/datapacket_write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/packet/packet_format.h"
#include "wire/packet/packet_testing.h"

namespace tolva {
namespace {

// The second argument is the value's width in bytes. With kTypeVarying it is instead the width of
// the length prefix, as the 255-character limit for kText8 and the 4-byte prefix for kBlob show
// below.
constexpr std::uint32_t kInt32 = MakeTypeWord(kClassInteger, 4);
constexpr std::uint32_t kInt16 = MakeTypeWord(kClassInteger, 2);
constexpr std::uint32_t kText8 = MakeTypeWord(kClassString, 1, kTypeVarying);  // 0x00490001
constexpr std::uint32_t kBlob = MakeTypeWord(kClassBytes, 4, kTypeVarying);
constexpr std::uint32_t kWord = MakeTypeWord(kClassUnsigned, 2);

// The table of "id" (int32) and "name" (one-byte-prefix text with WIDTH 20), one row.
void BeginIdName(DatapacketWrite& w) {
  // The second argument counts every column entry to come, nested ones included. That is why the
  // third AddPacketColumn in RefusesBadBeginsAndColumns is refused.
  ASSERT_PACKET_OK(w.BeginPacket(3, 2));
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("id", kInt32)));
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("name", kText8)));
  std::uint16_t width = 20;
  // A first argument of 0 attaches WIDTH to the column just added, so it lands after the "name"
  // entry. A first argument of 1 adds a dataset parameter, counted after the entries.
  ASSERT_PACKET_OK(w.AddPacketAttribute(0, "WIDTH", kWord, 2, &width));
  // Closing level 0 ends the metadata; afterwards AddPacketAttribute is refused, as
  // NoParameterAfterTheLastClosingCall checks.
  ASSERT_PACKET_OK(CloseLevel(w));
}

// Its row: id 42, name "abc".
void PutExampleRow(DatapacketWrite& w) {
  // Fields follow the status in column order. PutText on the one-byte-prefix column writes the
  // length 3, then the three characters.
  ASSERT_PACKET_OK(PutStatus(w));
  ASSERT_PACKET_OK(PutU32(w, 42));
  ASSERT_PACKET_OK(PutText(w, "abc"));
}

// The first 24 bytes are the header and the last 10 are the row; RowsOnlyPackets reuses both ends
// by slicing.
const Bytes kIdNameExample = {
    0x96, 0x19, 0xE0, 0xBD, 0x01, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00,        // header
    0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x3E, 0x00,        //
    0x02, 0x69, 0x64, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,              // "id"
    0x04, 0x6E, 0x61, 0x6D, 0x65, 0x01, 0x00, 0x49, 0x00, 0x00, 0x00, 0x01, 0x00,  // "name"
    0x05, 0x57, 0x49, 0x44, 0x54, 0x48, 0x02, 0x00, 0x02, 0x00, 0x14, 0x00,        // WIDTH 20
    0x00, 0x00,                                                  // no dataset params
    0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x03, 0x61, 0x62, 0x63,  // 42, "abc"
};

TEST(DatapacketWrite, WritesTheIdNameTableByteForByte) {
  DatapacketWrite w;
  BeginIdName(w);
  PutExampleRow(w);
  EXPECT_EQ(TakeBytes(w), kIdNameExample);
}

TEST(DatapacketWrite, SecondRowWithNullNameAddsSixBytes) {
  DatapacketWrite w;
  BeginIdName(w);
  PutExampleRow(w);
  // The null name writes only its state, so the row is a status byte, one state byte and the
  // 4-byte id: six bytes.
  ASSERT_PACKET_OK(PutStatus(w));
  ASSERT_PACKET_OK(PutU32(w, 7));
  ASSERT_PACKET_OK(PutNull(w));
  Bytes expected = kIdNameExample;
  // Setting one byte suffices here since the count goes from 1 to 2.
  expected[kHeaderRowCountAt] = 2;
  // State byte 0x04 sets the second column's two state bits to blank, while 0x00 in the first row
  // leaves both columns as values.
  expected.insert(expected.end(), {0x00, 0x04, 0x07, 0x00, 0x00, 0x00});
  EXPECT_EQ(TakeBytes(w), expected);
}

TEST(DatapacketWrite, PacketWithoutRowsEndsAfterTheDatasetCount) {
  DatapacketWrite w;
  // CloseLevel is never called here, yet TakeBytes still yields the dataset count, and the packet
  // ends right after it.
  ASSERT_PACKET_OK(w.BeginPacket(3, 2));
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("a", kInt32)));
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("bb", kInt16)));
  Bytes b = TakeBytes(w);
  // 24-byte header, entry "a" (9 + 1), entry "bb" (9 + 2) and the 2-byte dataset count: 47 bytes.
  ASSERT_EQ(b.size(), 24u + 10 + 11 + 2);
  EXPECT_EQ(U32At(b, kHeaderFlagsAt), kPacketHasColumns | kPacketHasRowDataOffset);
  // With no rows, RowDataOffset points at the packet's end, where the first row would start.
  EXPECT_EQ(U16At(b, kHeaderRowDataOffsetAt), b.size());
  EXPECT_EQ(U32At(b, kHeaderRowCountAt), 0u);
}

TEST(DatapacketWrite, RefusesBadBeginsAndColumns) {
  DatapacketWrite w;
  // A first argument other than 3 is refused before any buffer is allocated. With no packet begun,
  // both column and row calls are not applicable.
  EXPECT_EQ(w.BeginPacket(4, 2), PacketResult::kPacketMismatch);
  EXPECT_EQ(w.PacketCapacity(), 0u);  // nothing allocated
  EXPECT_EQ(w.AddPacketColumn(MakeColumnDescriptor("a", kInt32)), PacketResult::kNotApplicable);
  EXPECT_EQ(PutStatus(w), PacketResult::kNotApplicable);

  ASSERT_PACKET_OK(w.BeginPacket(3, 2));
  // memset fills the whole name array and leaves no terminator, which the writer reports as an
  // invalid parameter rather than as not applicable.
  ColumnDescriptor unterminated = MakeColumnDescriptor("x", kInt32);
  std::memset(unterminated.name, 'x', sizeof unterminated.name);
  struct Case {
    ColumnDescriptor column;
    PacketResult expected;
  } cases[] = {
      {MakeColumnDescriptor("RowState", kInt32), PacketResult::kNotApplicable},
      {MakeColumnDescriptor("", kInt32), PacketResult::kNotApplicable},
      {unterminated, PacketResult::kInvalidParameter},
      {MakeColumnDescriptor("rowstate", kInt32), PacketResult::kOk},
      {MakeColumnDescriptor("b", kInt32), PacketResult::kOk},
      {MakeColumnDescriptor("third", kInt32), PacketResult::kNotApplicable},
  };
  // The cases run in order against one writer. Only "rowstate" and "b" are added, since the
  // refusal of "RowState" does not extend to "rowstate", and "third" fails because the count of 2
  // is used up by then.
  for (const Case& c : cases) EXPECT_EQ(w.AddPacketColumn(c.column), c.expected) << c.column.name;

  // A fresh writer, because w has no column entries left.
  DatapacketWrite bad_class;
  ASSERT_PACKET_OK(bad_class.BeginPacket(3, 1));
  EXPECT_EQ(bad_class.AddPacketColumn(MakeColumnDescriptor("z", MakeTypeWord(19, 4))),
            PacketResult::kNotApplicable);
}

TEST(DatapacketWrite, ObjectColumnsRaiseTheMajorVersion) {
  DatapacketWrite w;
  // The count 3 covers the ADT entry and its two children x and y; 2 is the type word's second
  // argument.
  ASSERT_PACKET_OK(w.BeginPacket(3, 3));
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("adt", MakeTypeWord(kClassAdt, 2))));
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("x", kInt32)));
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("y", kInt32)));
  // The ADT column alone raises the header's major version; no row is needed.
  EXPECT_EQ(U16At(TakeBytes(w), kHeaderMajorVersionAt), kPacketObjectVersion);
}

TEST(DatapacketWrite, FieldStatesAndValueWidths) {
  DatapacketWrite w;
  ASSERT_PACKET_OK(w.BeginPacket(3, 5));
  const std::uint32_t types[] = {kInt32, kInt32, kInt32, MakeTypeWord(kClassBcd, 8), kBlob};
  for (std::uint32_t t : types) {
    // Each name is one letter taken from the type word, so the three int32 columns share a name,
    // which AddPacketColumn accepts.
    ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor(std::string(1, 'a' + t % 7), t)));
  }
  ASSERT_PACKET_OK(CloseLevel(w));
  // Everything from this size on is the single row, so the comparison below isolates it.
  std::uint32_t size_before_rows = 0;
  ASSERT_PACKET_OK(w.GetPacketSize(size_before_rows));

  // Neither refused call adds bytes: the expected row starts with the status.
  EXPECT_EQ(w.PutPacketField(kFieldBlank, 0, nullptr), PacketResult::kInvalidParameter);
  EXPECT_EQ(w.PutPacketField(kFieldValue, 1, nullptr), PacketResult::kInvalidParameter);
  ASSERT_PACKET_OK(PutStatus(w, kStatusInserted));
  std::uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::uint8_t bcd[18] = {9};
  // Only 4 of the 8 bytes are written, because an int32 column takes its width from the type
  // whatever length is passed.
  ASSERT_PACKET_OK(w.PutPacketField(kFieldValue, 99, eight));            // width from the type
  ASSERT_PACKET_OK(w.PutPacketField(kFieldUnchanged, 0, nullptr));       // slot 1
  ASSERT_PACKET_OK(w.PutPacketField(kFieldValue, 4, nullptr));           // null value: blank
  // The BCD value is 18 bytes, although the type word says 8 and the call says 2.
  ASSERT_PACKET_OK(w.PutPacketField(kFieldValue, 2, bcd));               // always 18 bytes
  // The length goes out as the 4-byte prefix 05 00 00 80, with no value bytes after it.
  ASSERT_PACKET_OK(w.PutPacketField(kFieldValue, 0x80000005, nullptr));  // prefix only
  Bytes b = TakeBytes(w);
  Bytes row(b.begin() + size_before_rows, b.end());
  // With two bits per column, 0x08 marks column 1 unchanged and 0x10 marks column 2 blank; the
  // second state byte covers column 4.
  Bytes expected = {kStatusInserted, 0x08 | 0x10, 0x00, 1, 2, 3, 4};
  expected.insert(expected.end(), bcd, bcd + 18);
  expected.insert(expected.end(), {0x05, 0x00, 0x00, 0x80});
  EXPECT_EQ(row, expected);
}

TEST(DatapacketWrite, RefusesLengthsThePrefixCannotHold) {
  DatapacketWrite w;
  ASSERT_PACKET_OK(w.BeginPacket(3, 1));
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("s", kText8)));
  ASSERT_PACKET_OK(PutStatus(w));
  std::string big(256, 'x');
  // A one-byte prefix holds at most 255, so 256 characters are refused and 255 accepted.
  EXPECT_EQ(PutText(w, big), PacketResult::kInvalidParameter);
  EXPECT_PACKET_OK(PutText(w, big.substr(1)));
}

TEST(DatapacketWrite, ParametersAndColumnsOnlyBeforeRows) {
  DatapacketWrite w;
  std::uint16_t v = 1;
  ASSERT_PACKET_OK(w.BeginPacket(3, 2));
  // A dataset parameter before any column is refused.
  EXPECT_EQ(w.AddPacketAttribute(1, "EARLY", kWord, 2, &v), PacketResult::kNotApplicable);
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("a", kInt32)));
  // This parameter is refused for its float type, not for its position.
  EXPECT_EQ(w.AddPacketAttribute(0, "BAD", MakeTypeWord(kClassFloat, 4), 4, &v),
            PacketResult::kInvalidFieldType);
  ASSERT_PACKET_OK(w.AddPacketAttribute(1, "READONLY", kWord, 2, &v));
  // Once the first row's status is put, neither columns nor parameters can be added.
  ASSERT_PACKET_OK(PutStatus(w));
  EXPECT_EQ(w.AddPacketColumn(MakeColumnDescriptor("late", kInt32)), PacketResult::kNotApplicable);
  EXPECT_EQ(w.AddPacketAttribute(1, "LATE", kWord, 2, &v), PacketResult::kNotApplicable);
  ASSERT_PACKET_OK(PutU32(w, 5));
  EXPECT_EQ(w.AddPacketAttribute(1, "LATE", kWord, 2, &v), PacketResult::kNotApplicable);
  Bytes b = TakeBytes(w);
  // header, "a" entry (10), dataset count 1, READONLY (1 + 8 + 4 + 2), row (1 + 1 + 4)
  ASSERT_EQ(b.size(), 24u + 10 + 2 + 15 + 6);
  // Offset 34 lies right after the header and the "a" entry; it holds the dataset count, now 1 for
  // READONLY.
  EXPECT_EQ(U16At(b, 34), 1);
}

// A parameter after level 0's closing call would land outside the count that announces it.
TEST(DatapacketWrite, NoParameterAfterTheLastClosingCall) {
  DatapacketWrite w;
  std::uint16_t v = 1;
  ASSERT_PACKET_OK(w.BeginPacket(3, 1));
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("a", kInt32)));
  ASSERT_PACKET_OK(CloseLevel(w));
  // It is refused even though no row has been put yet.
  EXPECT_EQ(w.AddPacketAttribute(1, "X", kWord, 2, &v), PacketResult::kNotApplicable);
}

TEST(DatapacketWrite, ArrayParameterIsCountThenItems) {
  DatapacketWrite w;
  ASSERT_PACKET_OK(w.BeginPacket(3, 1));
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("a", kInt32)));
  // kTypeArrayValue makes the value a 4-byte count followed by that many 2-byte items.
  const std::uint32_t list_type = MakeTypeWord(kClassUnsigned, 2, kTypeArrayValue);
  struct {
    std::uint32_t count = 2;
    std::uint16_t items[2] = {3, 0x8005};
  } list;
  // Seven bytes cannot hold the count and two items (4 + 2 × 2 = 8), so 7 is refused and 8
  // accepted.
  EXPECT_EQ(w.AddPacketAttribute(1, "K", list_type, 7, &list), PacketResult::kInvalidParameter);
  ASSERT_PACKET_OK(w.AddPacketAttribute(1, "K", list_type, 8, &list));
  Bytes b = TakeBytes(w);
  Bytes tail(b.end() - 8, b.end());
  EXPECT_EQ(tail, (Bytes{0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x05, 0x80}));
  // The type word sits just before the 8 value bytes, hence 12 from the end.
  EXPECT_EQ(U32At(b, b.size() - 12), list_type);
}

// id, kids (nested: x int16); ColumnCount counts all three entries.
void BeginNested(DatapacketWrite& w) {
  ASSERT_PACKET_OK(w.BeginPacket(3, 3));
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("id", kInt32)));
  // The type word's 1 is the number of child entries, here x.
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("kids", MakeTypeWord(kClassNested, 1))));
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("x", kInt16)));
  ASSERT_PACKET_OK(CloseLevel(w));  // nested level
  ASSERT_PACKET_OK(CloseLevel(w));  // level 0
}

TEST(DatapacketWrite, OpenNestedCountIsFilledInByCloseNestedRows) {
  DatapacketWrite w;
  BeginNested(w);
  // The size before any row is where the rows start.
  std::uint32_t rows_at = 0;
  ASSERT_PACKET_OK(w.GetPacketSize(rows_at));
  ASSERT_PACKET_OK(PutStatus(w));
  ASSERT_PACKET_OK(PutU32(w, 9));
  // kNestedCountOpen leaves the nested row count to be filled in once the nested rows end.
  ASSERT_PACKET_OK(PutU32(w, kNestedCountOpen));
  for (std::uint16_t x = 1; x <= 3; ++x) {
    ASSERT_PACKET_OK(PutStatus(w));
    if (x == 2) {
      EXPECT_EQ(w.CloseNestedRows(), PacketResult::kNotApplicable);  // mid-row
    }
    ASSERT_PACKET_OK(w.PutPacketField(kFieldValue, 2, &x));
  }
  // This fills the open count with 3, the number of nested rows put since it was opened.
  ASSERT_PACKET_OK(w.CloseNestedRows());
  // With no open count left, a second call is refused.
  EXPECT_EQ(w.CloseNestedRows(), PacketResult::kNotApplicable);
  // Next top-level row: counts 0 and "not included" are followed by nothing.
  ASSERT_PACKET_OK(PutStatus(w));
  ASSERT_PACKET_OK(PutU32(w, 10));
  ASSERT_PACKET_OK(PutU32(w, 0));
  ASSERT_PACKET_OK(PutStatus(w));
  ASSERT_PACKET_OK(PutU32(w, 11));
  ASSERT_PACKET_OK(PutU32(w, kValueNotIncluded));
  Bytes b = TakeBytes(w);
  // Only top-level rows count: ids 9, 10 and 11, not the three nested rows.
  EXPECT_EQ(U32At(b, kHeaderRowCountAt), 3u);
  // Metadata: entries id (11), kids (13), x (10), nested dataset count, level-0 count.
  EXPECT_EQ(rows_at, 24u + 11 + 13 + 10 + 2 + 2);
  EXPECT_EQ(U16At(b, kHeaderMajorVersionAt), kPacketObjectVersion);
  Bytes rows(b.begin() + rows_at, b.end());
  const Bytes expected = {
      0, 0, 9,  0, 0, 0, 3,    0,    0,    0,           // id 9, 3 nested rows
      0, 0, 1,  0, 0, 0, 2,    0,    0,    0,    3, 0,  // x = 1, 2, 3
      0, 0, 10, 0, 0, 0, 0,    0,    0,    0,           // id 10, no rows
      0, 0, 11, 0, 0, 0, 0x00, 0x00, 0x00, 0x80,        // id 11, rows not included
  };
  EXPECT_EQ(rows, expected);
}

TEST(DatapacketWrite, CountedNestedRowsReturnToTheParent) {
  DatapacketWrite w;
  BeginNested(w);
  ASSERT_PACKET_OK(PutStatus(w));
  ASSERT_PACKET_OK(PutU32(w, 9));
  // With a count of 2, the writer returns to level 0 by itself after the second nested row,
  // without CloseNestedRows.
  ASSERT_PACKET_OK(PutU32(w, 2));
  for (std::uint16_t x : {5, 6}) {
    ASSERT_PACKET_OK(PutStatus(w));
    ASSERT_PACKET_OK(w.PutPacketField(kFieldValue, 2, &x));
  }
  ASSERT_PACKET_OK(PutStatus(w));  // back at level 0: a new top-level row
  ASSERT_PACKET_OK(PutU32(w, 10));
  ASSERT_PACKET_OK(PutNull(w));
  EXPECT_EQ(U32At(TakeBytes(w), kHeaderRowCountAt), 2u);
}

TEST(DatapacketWrite, SixtyFourthLevelIsRefused) {
  DatapacketWrite w;
  // The count 64 leaves room for every entry, so only depth can cause the refusal below.
  ASSERT_PACKET_OK(w.BeginPacket(3, 64));
  for (std::uint32_t k = 0; k < 62; ++k) {
    // Column n<k> has 63 - k children, so each one nests all later entries: n0 opens level 1 and
    // n61 opens level 62.
    ASSERT_PACKET_OK(w.AddPacketColumn(
        MakeColumnDescriptor("n" + std::to_string(k), MakeTypeWord(kClassNested, 63 - k))));
  }
  // "deep" with one child would still fit the count (its share is 63 - 62 = 1), but it would open
  // a sixty-fourth level.
  EXPECT_EQ(w.AddPacketColumn(MakeColumnDescriptor("deep", MakeTypeWord(kClassNested, 1))),
            PacketResult::kNotApplicable);
}

TEST(DatapacketWrite, NestedColumnsMustFitTheCount) {
  DatapacketWrite w;
  ASSERT_PACKET_OK(w.BeginPacket(3, 2));
  // A nested column with 2 children needs 3 entries, more than the count of 2.
  EXPECT_EQ(w.AddPacketColumn(MakeColumnDescriptor("n", MakeTypeWord(kClassNested, 2))),
            PacketResult::kNotApplicable);
}

// The first row's offset fits RowDataOffset up to 65,535 and not beyond.
TEST(DatapacketWrite, RowDataOffsetStopsAtTheU16Limit) {
  for (std::size_t end : {std::size_t{65535}, std::size_t{65536}}) {
    DatapacketWrite w;
    ASSERT_PACKET_OK(w.BeginPacket(3, 1));
    ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("a", kInt32)));
    // 36 bytes so far; a parameter takes 1 + 1 + 4 + its size.
    const std::size_t size = end - 36 - 6;
    std::vector<std::uint8_t> filler(size, 0xEE);
    ASSERT_PACKET_OK(w.AddPacketAttribute(1, "F", MakeTypeWord(kClassUntyped, size),
                                          static_cast<std::uint32_t>(size), filler.data()));
    ASSERT_PACKET_OK(PutStatus(w));
    ASSERT_PACKET_OK(PutU32(w, 1));
    Bytes b = TakeBytes(w);
    ASSERT_EQ(b.size(), end + 6);
    // For end 65535 the offset fits; for 65536 the writer clears kPacketHasRowDataOffset and
    // leaves the field at 0.
    const bool fits = end <= kMaxRowDataOffset;
    EXPECT_EQ(U32At(b, kHeaderFlagsAt), kPacketHasColumns | (fits ? kPacketHasRowDataOffset : 0));
    EXPECT_EQ(U16At(b, kHeaderRowDataOffsetAt), fits ? end : 0);
  }
}

TEST(DatapacketWrite, GrowsOnceForFortyThousandBytesAndTrimsToSize) {
  DatapacketWrite w;
  ASSERT_PACKET_OK(w.BeginPacket(3, 1));
  ASSERT_PACKET_OK(w.AddPacketColumn(MakeColumnDescriptor("b", kBlob)));
  // The buffer starts at 32768 bytes.
  EXPECT_EQ(w.PacketCapacity(), 32768u);
  std::string value(996, 'v');
  for (int i = 0; i < 40; ++i) {  // 40 rows of 1 + 1 + 4 + 996 bytes
    ASSERT_PACKET_OK(PutStatus(w));
    ASSERT_PACKET_OK(PutText(w, value));
  }
  // 40 rows of 1002 bytes plus 36 bytes of metadata make 40116, beyond 32768, and one doubling to
  // 65536 covers it.
  EXPECT_EQ(w.PacketCapacity(), 65536u);
  std::uint32_t size = 0;
  ASSERT_PACKET_OK(w.GetPacketSize(size));
  PacketArray packet;
  ASSERT_PACKET_OK(w.TakePacket(packet));
  // TakePacket hands over exactly the used size, not the 65536-byte capacity.
  EXPECT_EQ(packet.size(), size);
  EXPECT_EQ(size, 24u + 10 + 2 + 40 * 1002);
  // The packet is gone after the first TakePacket, so a second one is not applicable.
  EXPECT_EQ(w.TakePacket(packet), PacketResult::kNotApplicable);
}

TEST(DatapacketWrite, RowsOnlyPackets) {
  const ColumnDescriptor columns[] = {MakeColumnDescriptor("id", kInt32),
                                      MakeColumnDescriptor("name", kText8)};
  DatapacketWrite w;
  // There is nothing to reset before a packet has begun.
  EXPECT_EQ(w.ResetPacketWriter(), PacketResult::kNotApplicable);
  // The columns are given up front and no metadata is written, yet the writer keeps them for
  // encoding rows and for GetPacketColumns.
  ASSERT_PACKET_OK(w.BeginPacketWithColumns(3, 2, columns));
  std::uint32_t count = 0;
  ASSERT_PACKET_OK(w.GetPacketColumnCount(count));
  EXPECT_EQ(count, 2u);
  ColumnDescriptor back[2];
  ASSERT_PACKET_OK(w.GetPacketColumns(back));
  EXPECT_EQ(back[1].Name(), "name");
  // A span shorter than the column count is refused.
  EXPECT_EQ(w.GetPacketColumns(std::span(back, 1)), PacketResult::kInvalidParameter);

  PutExampleRow(w);
  Bytes first = TakeBytes(w);
  // No metadata: the id/name row follows the header at once.
  Bytes expected(kIdNameExample.begin(), kIdNameExample.begin() + 24);
  // The flags lose kPacketHasColumns and the offset becomes 24, because the row follows the header
  // directly; one byte each suffices for these small values.
  expected[kHeaderFlagsAt] = kPacketHasRowDataOffset;
  expected[kHeaderRowDataOffsetAt] = 24;
  expected.insert(expected.end(), kIdNameExample.end() - 10, kIdNameExample.end());
  EXPECT_EQ(first, expected);

  // A further packet after rows were written carries no RowDataOffset at all.
  ASSERT_PACKET_OK(w.ResetPacketWriter());
  ASSERT_PACKET_OK(PutStatus(w));
  ASSERT_PACKET_OK(PutU32(w, 7));
  ASSERT_PACKET_OK(PutNull(w));
  Bytes further = TakeBytes(w);
  // 24-byte header plus the 6-byte row with a null name.
  ASSERT_EQ(further.size(), 24u + 6);
  EXPECT_EQ(U32At(further, kHeaderFlagsAt), 0u);
  EXPECT_EQ(U16At(further, kHeaderRowDataOffsetAt), 0);
  EXPECT_EQ(U32At(further, kHeaderRowCountAt), 1u);
}

// The provider's way to rows without metadata: a full packet first, taken and dropped.
TEST(DatapacketWrite, ResetAfterMetadataOnlyStartsRowsAtTheHeader) {
  DatapacketWrite w;
  BeginIdName(w);
  PacketArray dropped;
  // The metadata packet is taken and discarded, so the reset writer starts its next packet at the
  // header.
  ASSERT_PACKET_OK(w.TakePacket(dropped));
  ASSERT_PACKET_OK(w.ResetPacketWriter());
  PutExampleRow(w);
  Bytes b = TakeBytes(w);
  EXPECT_EQ(U32At(b, kHeaderFlagsAt), kPacketHasRowDataOffset);
  EXPECT_EQ(U16At(b, kHeaderRowDataOffsetAt), 24);
  // 24-byte header plus the 10-byte example row.
  EXPECT_EQ(b.size(), 34u);
}

TEST(DatapacketWrite, ErrorTextsAndXmlMode) {
  DatapacketWrite w;
  char text[127];
  ASSERT_PACKET_OK(w.GetPacketErrorText(PacketResult::kNotApplicable, text, sizeof text));
  EXPECT_STREQ(text, "Operation not applicable.");
  // A result with no text returns kObjectNotFound and an empty string.
  EXPECT_EQ(w.GetPacketErrorText(PacketResult::kFieldTablesFailed, text, sizeof text),
            PacketResult::kObjectNotFound);
  EXPECT_STREQ(text, "");
  char small[6];
  // A 6-byte buffer gets the first 5 characters and the terminator.
  ASSERT_PACKET_OK(w.GetPacketErrorText(PacketResult::kInvalidParameter, small, sizeof small));
  EXPECT_STREQ(small, "Inval");
  // A null buffer of size 0 is accepted.
  EXPECT_PACKET_OK(w.GetPacketErrorText(PacketResult::kInvalidParameter, nullptr, 0));

  EXPECT_PACKET_OK(w.SetPacketXmlMode(0));
  // Only mode 0 is accepted, and a refused value leaves the mode at 0.
  EXPECT_EQ(w.SetPacketXmlMode(5), PacketResult::kNotApplicable);
  EXPECT_EQ(w.GetPacketXmlMode(), 0u);
}

}  // namespace
}  // namespace tolva
