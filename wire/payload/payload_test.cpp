/*
 * Tests the payload layer end to end with a shared sample table. The first test takes a payload
 * apart as Base64 of a checksummed SynLZ envelope around the component text. The second makes a
 * full round trip back into a dataset and compares fields, values and NULLs. The third checks the
 * error each kind of broken payload raises. OpenSample supplies 50 rows with 8-bit Thai text, NULL
 * next to empty text, numbers, a date and a column that grows per row.
 */
#include "wire/payload/payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/payload/base64.h"
#include "wire/dataset/client_dataset.h"
#include "wire/component/component_parser.h"
#include "wire/dataset/dataset_stream.h"
#include "wire/dataset/dataset_stream_testing.h"
#include "wire/synlz/synlz_pack.h"

namespace tolva {
namespace {

using testing::BuildTestPacket;
using testing::kInt32Type;
using testing::kTextType;
using testing::Raw;
using testing::TestColumn;
using testing::TestRow;

// A table with the value kinds answers carry: Thai text, empty text next to NULL, numbers,
// a date and a wide column.
void OpenSample(TClientDataSet& ds) {
  std::vector<TestColumn> columns(6);
  columns[0] = {"hn", kTextType, 0, "patient.hn", std::nullopt, 9, 0, ""};
  columns[1] = {"vn", kInt32Type, kFieldRequired, "ovst.vn", 7, 0, 0, ""};
  columns[2] = {"\xA1\xD2\xC3", kTextType, 0, "", std::nullopt, 100, 0, ""};  // Thai name
  columns[3] = {"price", MakeTypeWord(kClassFloat, 8), 0, "", std::nullopt, 0, 0, ""};
  columns[4] = {"vstdate", MakeTypeWord(kClassDate, 4), 0, "", std::nullopt, 0, 0, ""};
  columns[5] = {"note", MakeTypeWord(kClassBytes, 4, kTypeVarying), 0, "", std::nullopt, 0, 0, "Text"};
  std::vector<TestRow> rows;
  for (int i = 0; i < 50; ++i) {
    // Column 2 cycles on i % 3: NULL for 0, empty for 1, and Thai text with quotes for 2. The note
    // column grows 7 bytes a row, up to 343 at i = 49.
    rows.push_back({"00" + std::to_string(1000 + i), Raw<std::int32_t>(i),
                    i % 3 == 0 ? std::nullopt : std::optional<std::string>(i % 3 == 1 ? "" : "\xCA\xC7\xD1\xCA\xB4\xD5 'x'"),
                    Raw<double>(i * 1.25), Raw<std::int32_t>(738000 + i),
                    std::string(i * 7, 'm')});
  }
  ds.SetData(BuildTestPacket(columns, rows));
  ds.SetLogChanges(false);
}

TEST(Payload, Base64OfCheckedSynLZOfTheComponentText) {
  TClientDataSet ds;
  OpenSample(ds);
  const std::string text = WriteComponentText(ds);
  const std::string payload = DataSetToPayload(ds);

  EXPECT_EQ(payload.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  // Base64 output always comes in groups of four characters, padding included.
  EXPECT_EQ(payload.size() % 4, 0u);
  std::string envelope = Base64DecodeText(payload);
  ASSERT_GT(envelope.size(), 8u);
  // Bytes 4 to 7 of the envelope hold the checksum of everything from byte 8 on, least significant
  // byte first.
  EXPECT_EQ(SynLZChecksum(std::string_view(envelope).substr(8)),
            static_cast<std::uint32_t>(static_cast<unsigned char>(envelope[4]) |
                                       static_cast<unsigned char>(envelope[5]) << 8 |
                                       static_cast<unsigned char>(envelope[6]) << 16 |
                                       static_cast<std::uint32_t>(static_cast<unsigned char>(envelope[7])) << 24));
  std::string encoding;
  // Unpacking the envelope in place reports "synlz" and gives back exactly the component text that
  // WriteComponentText produced.
  SynLZPackText(envelope, false, encoding);
  EXPECT_EQ(encoding, "synlz");
  EXPECT_EQ(envelope, text);
  EXPECT_EQ(PayloadToComponentText(payload), text);

  // The same payload straight from the binary stream, behind a head of the caller's.
  std::string binary;
  WriteComponent(ds, binary);
  std::string after_head = "EMR-RESPONSE-CID-CDS:x:T:";
  // The payload is appended after what the string already holds. The result therefore equals the
  // head followed by the same payload DataSetToPayload gives.
  AppendComponentPayload(binary, after_head);
  EXPECT_EQ(after_head, "EMR-RESPONSE-CID-CDS:x:T:" + payload);
}

TEST(Payload, DataSetThroughTheWholeChainAndBack) {
  TClientDataSet ds;
  OpenSample(ds);
  const std::string payload = DataSetToPayload(ds);
  TClientDataSet back;
  // A blank before the payload and CR/LF after it are accepted on the way in.
  PayloadToDataSet(" " + payload + "\r\n", back);  // as a terminal or file hands it over
  ASSERT_TRUE(back.Active());
  ASSERT_EQ(back.FieldCount(), ds.FieldCount());
  ASSERT_EQ(back.RecordCount(), ds.RecordCount());
  for (std::size_t i = 0; i < ds.FieldCount(); ++i) {
    EXPECT_EQ(back.Fields(i).ClassName(), ds.Fields(i).ClassName());
    EXPECT_EQ(back.Fields(i).PublishedProperties(), ds.Fields(i).PublishedProperties());
  }
  int nulls = 0, empties = 0;
  for (ds.First(), back.First(); !ds.Eof(); ds.Next(), back.Next()) {
    for (std::size_t i = 0; i < ds.FieldCount(); ++i) {
      EXPECT_EQ(back.Fields(i).AsVariant(), ds.Fields(i).AsVariant()) << ds.Fields(i).FieldName();
      EXPECT_EQ(back.Fields(i).IsNull(), ds.Fields(i).IsNull());
    }
    nulls += back.Fields(2).IsNull();
    empties += !back.Fields(2).IsNull() && back.Fields(2).AsString().empty();
  }
  // Of i = 0..49, 17 values have i % 3 == 0 (NULL) and 17 have i % 3 == 1 (empty), so these counts
  // show NULL and empty text stay apart.
  EXPECT_EQ(nulls, 17);
  EXPECT_EQ(empties, 17);
  // The same table gives the same payload again.
  EXPECT_EQ(DataSetToPayload(back), payload);
}

TEST(Payload, BadPayloadsGiveClearErrors) {
  TClientDataSet ds;
  OpenSample(ds);
  const std::string payload = DataSetToPayload(ds);
  std::string envelope = Base64DecodeText(payload);
  std::string flipped = envelope;
  // XOR with 0x40 flips one bit in the middle. Length and Base64 stay sound, so only the envelope
  // check can catch it.
  flipped[flipped.size() / 2] ^= 0x40;
  const struct {
    std::string payload;
    std::string_view message;
  } cases[] = {
      {"", kPayloadEmpty},
      {" \r\n", kPayloadEmpty},
      {"abc", kPayloadNotBase64},
      {"ab!d", kPayloadNotBase64},
      {payload.substr(0, payload.size() - 4), kPayloadBadEnvelope},
      {Base64EncodeText(flipped), kPayloadBadEnvelope},
      {Base64EncodeText("12345678"), kPayloadBadEnvelope},
      {Base64EncodeText(envelope.substr(0, 8)), kPayloadBadEnvelope},
  };
  // The cases cover empty or blank text, a length not a multiple of 4 ("abc"), and a character
  // outside Base64 ("ab!d"). Four more are bad envelopes: a cut-off payload, a flipped bit, eight
  // arbitrary bytes, and the eight head bytes alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.substr(0, 40));
    TClientDataSet target;
    try {
      PayloadToDataSet(c.payload, target);
      ADD_FAILURE() << "no error";
    } catch (const EPayloadError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // A failed decode must leave the target inactive.
    EXPECT_FALSE(target.Active());
  }
  // A sound envelope around text that is no dataset: the parser's error, with its line.
  TClientDataSet target;
  EXPECT_THROW(PayloadToDataSet(ComponentTextToPayload("object TClientDataSet\r\n  Active\r\n"), target),
               EParserError);
}

}  // namespace
}  // namespace tolva
