/*
 * Tests the JSON and CSV printing of a dataset that went through a real payload, and the splitting
 * of answer texts into header and payload.
 */
#include "wire/payload/payload_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/dataset/client_dataset.h"
#include "wire/dataset/dataset_stream_testing.h"
#include "wire/payload/payload.h"

namespace tolva {
namespace {

using testing::BuildTestPacket;
using testing::HnVnColumns;
using testing::kTextType;
using testing::Raw;
using testing::TestColumn;

// hn, vn, a Thai-named text column with Thai, empty and NULL values, a float, a blob and a
// boolean, read back from a real payload.
void LoadFromPayload(TClientDataSet& ds) {
  std::vector<TestColumn> columns = HnVnColumns();
  // A one-byte 8-bit column name checks the code-page conversion of names. The varying bytes
  // column that follows reads back as ftBlob in the expectations.
  columns.push_back({"\xA1", kTextType, 0, "", std::nullopt, 30, 0, ""});
  columns.push_back({"price", MakeTypeWord(kClassFloat, 8), 0, "", std::nullopt, 0, 0, ""});
  columns.push_back({"img", MakeTypeWord(kClassBytes, 4, kTypeVarying), 0, "", std::nullopt, 0, 0, ""});
  columns.push_back({"ok", MakeTypeWord(kClassBoolean, 2), 0, "", std::nullopt, 0, 0, ""});
  TClientDataSet source;
  source.SetData(BuildTestPacket(
      columns, {{"000123", Raw<std::int32_t>(5), "\xA1\"x", Raw<double>(1.5), "\x01\xFF", Raw<std::int16_t>(1)},
                {"000124", Raw<std::int32_t>(-7), "", Raw<double>(-0.25), std::nullopt, Raw<std::int16_t>(0)},
                {std::nullopt, Raw<std::int32_t>(0), std::nullopt, std::nullopt, std::nullopt, std::nullopt}}));
  // Encoding to a payload and decoding into ds makes the tests see what a payload yields, not the
  // packet as built.
  PayloadToDataSet(DataSetToPayload(source), ds);
}

TEST(PayloadTable, JsonKeepsTypesAndNulls) {
  TClientDataSet ds;
  LoadFromPayload(ds);
  PayloadMessage header;
  header.has_header = true;
  header.cid = "1234567890121";
  header.table = "OVST";
  // The name byte 0xA1 prints as the UTF-8 of U+0E01, and the embedded quote is escaped. The blob
  // bytes 0x01 0xFF become "01FF", and the raw int16 1 becomes true.
  EXPECT_EQ(TableToJson(ds, header),
            "{\"cid\":\"1234567890121\",\"table\":\"OVST\",\n"
            " \"columns\":[{\"name\":\"hn\",\"type\":\"ftString\"},{\"name\":\"vn\",\"type\":\"ftInteger\"},"
            "{\"name\":\"\u0E01\",\"type\":\"ftString\"},{\"name\":\"price\",\"type\":\"ftFloat\"},"
            "{\"name\":\"img\",\"type\":\"ftBlob\"},{\"name\":\"ok\",\"type\":\"ftBoolean\"}],\n"
            " \"rows\":[\n"
            "  [\"000123\",5,\"\u0E01\\\"x\",1.5,\"01FF\",true],\n"
            "  [\"000124\",-7,\"\",-0.25,null,false],\n"
            "  [null,0,null,null,null,null]]}\n");
}

TEST(PayloadTable, CsvQuotesTextAndLeavesNullEmpty) {
  TClientDataSet ds;
  LoadFromPayload(ds);
  // Row two shows empty text as "" beside the NULL blob as an empty field. Row three starts with a
  // comma because hn is NULL.
  EXPECT_EQ(TableToCsv(ds),
            "\"hn\",\"vn\",\"\u0E01\",\"price\",\"img\",\"ok\"\n"
            "ftString,ftInteger,ftString,ftFloat,ftBlob,ftBoolean\n"
            "\"000123\",5,\"\u0E01\"\"x\",1.5,\"01FF\",true\n"
            "\"000124\",-7,\"\",-0.25,,false\n"
            ",0,,,,\n");
}

TEST(PayloadTable, SplitsAnswerTextsAndBarePayloads) {
  const PayloadMessage m = SplitPayloadMessage("EMR-RESPONSE-CID-CDS:1234567890121:OVST:QUJD\r\n");
  EXPECT_TRUE(m.has_header);
  EXPECT_EQ(m.cid, "1234567890121");
  EXPECT_EQ(m.table, "OVST");
  EXPECT_EQ(m.payload, "QUJD");
  const PayloadMessage bare = SplitPayloadMessage("  QUJD\n");
  EXPECT_FALSE(bare.has_header);
  EXPECT_EQ(bare.payload, "QUJD");
  // These fail in order for a missing table field, a missing payload colon, another answer prefix,
  // and a plain reply that holds a colon.
  for (const char* bad : {"EMR-RESPONSE-CID-CDS:123", "EMR-RESPONSE-CID-CDS:123:OVST",
                          "EMR-RESPONSE-CID-NODATA:123:10669", "PONG:x"}) {
    EXPECT_THROW(SplitPayloadMessage(bad), Error) << bad;
  }
}

}  // namespace
}  // namespace tolva
