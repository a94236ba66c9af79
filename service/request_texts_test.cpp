#include "service/request_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/message_fields.h"
#include "service/service_start.h"
#include "service/table_response.h"

namespace tolva {
namespace {

ServiceFacts Facts() {
  ServiceFacts f;
  f.HospitalCode = "10999";
  f.HospitalName = "Keld Test Hospital";
  f.ComputerName = "WARD5";
  f.AppVersion = "3.57.12.19";
  f.ProgramFileName = "tolva-keld";
  return f;
}

TEST(RequestTexts, CatalogueTextsFieldByField) {
  const ServiceFacts f = Facts();
  TableCounts counts{"1,234", "0", "123,456"};
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      {NodataText("3100000004042", f), "EMR-RESPONSE-CID-NODATA:3100000004042:10999"},
      {StartText("3100000000250", f, 25), "EMR-RESPONSE-CID-START:3100000000250:10999:25: Visits"},
      {ErrorText("3100000000250", f, "oapp", "Table 'x.oapp' doesn't exist: 1146"),
       "EMR-RESPONSE-CID-ERROR:3100000000250:10999:oapp:Table 'x.oapp' doesn't exist: 1146"},
      {ErrorText("1", f, "", "boom"), "EMR-RESPONSE-CID-ERROR:1:10999::boom"},
      {DoneText("3100000000250", f, 3), "EMR-RESPONSE-CID-DONE:3100000000250:10999:3 Seconds"},
      {ErrorText("3100000000250", f, "ovst", UndeliveredMessage(2, 13, "refused: too large")),
       "EMR-RESPONSE-CID-ERROR:3100000000250:10999:ovst:2 of 13 answer texts not delivered: "
       "refused: too large"},
      {PongText(f, counts),
       "PONG:10999:Keld Test Hospital:WARD5:tolva-keld:3.57.12.19:PATIENT=1,234:OVST=0:"
       "OPITEMRECE=123,456"},
      {ServerStartText(f, "2024-01-02 03.04.05"),
       "EMR-SERVER-START:10999:WARD5:2024-01-02 03.04.05"},
      {ServerStartCountsText(f, counts),
       "EMR-SERVER-START:10999:WARD5:tolva-keld:3.57.12.19:Keld Test Hospital:PATIENT=1,234:"
       "OVST=0:OPITEMRECE=123,456"},
      {ChannelTopic("ward5"), "tolva-pelmo-sarn-ward5"},
      {PrivateTopic(" "), "tolva-pelmo-sarn-private- "},
      {CdsText("3100000000080", "ipt_pregnancy", "QUJD"),
       "EMR-RESPONSE-CID-CDS:3100000000080:IPT_PREGNANCY:QUJD"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
  // The start text's fifth field keeps its leading blank for readers that split at ":".
  EXPECT_EQ(ExtractColonField(StartText("3100000000004", f, 0), 5), " Visits");
}

TEST(RequestTexts, CountsCarryTheThousandsSeparator) {
  struct Case {
    Variant value;
    std::string separator, expected;
  };
  const std::vector<Case> cases = {
      {Variant::Integer(0), ",", "0"},
      {Variant::Integer(999), ",", "999"},
      {Variant::Integer(1000), ",", "1,000"},
      {Variant::Integer(123456), ",", "123,456"},
      {Variant::Integer(1234567), ".", "1.234.567"},
      {Variant::Integer(-1234), ",", "-1,234"},
      {Variant::Float(2499.5), ",", "2,500"},
      {Variant::Text("4321"), ",", "4,321"},
      {Variant(), ",", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatCount(c.value, c.separator), c.expected);
  EXPECT_FALSE(LocaleThousandsSeparator().empty());
}

TEST(RequestTexts, DatabaseTimeAndValues) {
  // 45293.5 days after 1899-12-30 is 2024-01-02 12:00:00.
  EXPECT_EQ(FormatDatabaseTime(Variant::DateTime(45293.5)), "2024-01-02 12.00.00");
  EXPECT_EQ(FormatDatabaseTime(Variant::DateTime(45293.0 + (3 * 3600 + 4 * 60 + 5) / 86400.0)),
            "2024-01-02 03.04.05");
  EXPECT_EQ(FormatDatabaseTime(Variant::Text("2024-02-29 23:59:58")), "2024-02-29 23.59.58");
  EXPECT_EQ(VariantInteger(Variant::Text(" 42 ")), 42);
  EXPECT_EQ(VariantInteger(Variant::Text("4x")), 0);
  EXPECT_EQ(VariantInteger(Variant::Float(9.9)), 9);
}

TEST(RiskFilters, ScreenLinesAndLabItems) {
  EXPECT_EQ(RiskScreenFilterLines({}), std::vector<std::string>{" 1<0 "});
  const std::vector<std::string> lines = RiskScreenFilterLines({"cough", "a\"b'c"});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], " or cc like \"%cough%\" ");
  // A quote in a value is escaped, so it stays inside the pattern's literal.
  EXPECT_EQ(lines[2], R"( or cc like "%a\^^b\'c%" )");

  EXPECT_EQ(RiskLabItemList({"120", "abc", "77"}), "120,0,77");
  EXPECT_EQ(RiskLabItemList({}), "-999");
  EXPECT_EQ(RiskLabItemList({"99999999999", "-5"}), "0,-5");
}

}  // namespace
}  // namespace tolva
