// The record-request handler on an in-memory database: which statements it builds, which
// visits it withholds, the order of its answer and its texts; and what a requester hears
// when its answer cannot be delivered (against the real database and broker:
// tests/service_e2e_test.cpp).
#include "service/record_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/test_log_capture.h"
#include "bus/message_fields.h"
#include "bus/received_text.h"
#include "service/answer_statements.h"
#include "service/remote_dataset_fake_screen.h"
#include "service/sql_dialect.h"
#include "service/testing/memory_db_session.h"
#include "service/testing/recording_sink.h"

namespace tolva {
namespace {

using testing::MemoryDbSession;
using testing::MemoryResult;
using testing::TextColumn;

using testing::RecordingSink;

constexpr char kCid[] = "3100000000250";  // its check digit holds

// A handler's world: console, sink and an in-memory database that knows one patient with
// twelve visits, of which the diagnosis filter withholds "v13".
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConsole(screen_);
    context_.database = &db_;
    context_.sink = &sink_;
    context_.facts.HospitalCode = "10999";
    context_.risk = {"'I10'", "'X1'", {" 1<0 "}, "-999"};
    db_.Answer("count(*) as cc from patient where cid=", testing::Count(patients_));
    db_.Answer("select hn from patient", TextColumn("hn", {"000042"}));
    db_.Answer("select an from ipt", TextColumn("an", {"a1"}));
    db_.Answer("select vn from ovst where hn", TextColumn("vn", Visits(13)));
    db_.Answer("select vn from ovstdiag", TextColumn("vn", {"v13"}));
    db_.Answer("and vn not in", TextColumn("vn", Visits(12)));
    db_.Answer("count(*) as cc from ovst where vn in", testing::Count(12));
    // Newest first: the batches follow this order, not the one of the lists above.
    std::vector<std::string> newest = Visits(12);
    std::reverse(newest.begin(), newest.end());
    db_.Answer("order by vstdate desc,vsttime desc", TextColumn("vn", newest));
    db_.Answer("select lab_order_number from lab_head", TextColumn("n", {"7"}));
    db_.Answer("", TextColumn("x", {}));  // every other statement: no rows
  }
  void TearDown() override { SetConsole(nullptr); }

  static std::vector<std::string> Visits(int n) {
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i) v.push_back("v" + std::to_string(i));
    return v;
  }
  // The statements run whose text holds `fragment`, in order.
  std::vector<std::string> Queries(std::string_view fragment) const {
    std::vector<std::string> out;
    for (const std::string& q : db_.queries) {
      if (q.find(fragment) != std::string::npos) out.push_back(q);
    }
    return out;
  }

  int patients_ = 1;
  std::shared_ptr<testing::FakeScreen> screen_ = std::make_shared<testing::FakeScreen>();
  MemoryDbSession db_;
  RecordingSink sink_;
  ServiceContext context_;
};

TEST_F(HandlerTest, WithholdsVisitsOfEveryRiskFilterAndAnswersTheRestNewestFirstInBatches) {
  WexmorEvent(context_, std::string("EMR-REQUEST-CID:") + kCid + ":peer-7");

  const std::string all = "'v1','v2','v3','v4','v5','v6','v7','v8','v9','v10','v11','v12','v13'";
  const std::vector<std::string> answerable = Queries("and vn not in");
  ASSERT_EQ(answerable.size(), 1u);
  EXPECT_EQ(answerable[0],
            "select vn from ovst where vn in (" + all +
                ")  and vn not in ('v13') and vn not in "
                "('') and vn not in ('') and vn not in ('' )  order by vstdate desc limit 100");
  // Each filter is asked about the patient's visits with its own codes.
  EXPECT_EQ(Queries("from ovstdiag")[0],
            "select vn from ovstdiag where vn in (" + all + ") and icd10 in ('I10') ");
  EXPECT_EQ(Queries("from opitemrece")[0],
            "select vn from opitemrece where vn in (" + all + ") and icode in ('X1') ");
  EXPECT_EQ(Queries("from opdscreen")[0],
            "select vn from opdscreen where vn in (" + all + ") and ( 1<0 \r\n) ");

  EXPECT_EQ(sink_.texts, std::vector<std::string>{StartText(kCid, context_.facts, 12)});
  ASSERT_EQ(sink_.answers.size(), 1u);
  const std::vector<std::string>& items = sink_.answers[0];
  // Rows 1 to 8 once, rows 9 to 20 per batch of ten visits (10, then 2), the closing text.
  ASSERT_EQ(items.size(), kPatientTableCount + 2 * (kAnswerTableCount - kPatientTableCount) + 1);
  std::vector<std::string> names;
  for (std::size_t row = 1; row <= kAnswerTableCount; ++row) {
    names.emplace_back(kAnswerTables[row - 1].answer_name);
  }
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    const std::size_t row =
        i < kPatientTableCount
            ? i + 1
            : kPatientTableCount + 1 +
                  (i - kPatientTableCount) % (kAnswerTableCount - kPatientTableCount);
    const bus::AnswerItem item = bus::SplitAnswerItem(items[i]);
    EXPECT_EQ(item.topic, "tolva-pelmo-sarn-private-peer-7");
    std::string upper(names[row - 1]);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(
        item.text.starts_with("EMR-RESPONSE-CID-CDS:" + std::string(kCid) + ":" + upper + ":"))
        << i << ": " << item.text.substr(0, 60);
  }
  EXPECT_TRUE(bus::SplitAnswerItem(items.back())
                  .text.starts_with("EMR-RESPONSE-CID-DONE:" + std::string(kCid) + ":10999:"));
  EXPECT_EQ(sink_.finished, 1);  // once, after the closing item

  // The batches: the ten newest visits, then the two oldest.
  const std::vector<std::string> first_table =
      Queries(ApplyQuoteRule(kAnswerTables[kPatientTableCount].base_statement));
  ASSERT_EQ(first_table.size(), 2u);
  EXPECT_TRUE(first_table[0].ends_with("('v12','v11','v10','v9','v8','v7','v6','v5','v4','v3')"))
      << first_table[0];
  EXPECT_TRUE(first_table[1].ends_with("('v2','v1')")) << first_table[1];
}

TEST_F(HandlerTest, UnknownAndInvalidCitizenIdsGetNodataOrNothing) {
  // A citizen ID whose check digit fails: nothing runs, nothing is answered.
  WexmorEvent(context_, "EMR-REQUEST-CID:3100000000251:peer-7");
  EXPECT_TRUE(db_.queries.empty());
  EXPECT_TRUE(sink_.texts.empty());

  MemoryDbSession empty;
  empty.Answer("count(*)", testing::Count(0));
  context_.database = &empty;
  WexmorEvent(context_, std::string("EMR-REQUEST-CID:") + kCid + ":peer-7");
  EXPECT_EQ(sink_.texts, std::vector<std::string>{NodataText(kCid, context_.facts)});
  EXPECT_TRUE(sink_.answers.empty());
}

// The text arrives in UTF-8 and is handled in the code page: a requester name that does not
// come through exactly would name another listener's topic ("é" becomes "?"). It gets no
// answer at all, with a log line saying why; names that come through, "?" itself included,
// are answered on their own topic, whatever the fields after them hold.
TEST_F(HandlerTest, ARequesterNameThatDoesNotSurviveTheCodePageIsNotAnswered) {
  struct Case {
    std::string sent;       // after "EMR-REQUEST-CID:<cid>:", in UTF-8
    const char* requester;  // its topic's name, or nullptr: not answered
  };
  const Case cases[] = {
      {"peer-7", "peer-7"},
      {"\xE0\xB8\x81\xE0\xB8\x82", "\xA1\xA2"},  // Thai
      {"?", "?"},
      {"peer-7:\xC3\xA9", "peer-7"},          // a field after the name does not matter
      {"?:\xF0\x9F\x98\x80", "?"},            // nor for a name that is "?": an emoji after it
      {"?:a\xFF", "?"},                       // bytes that are not UTF-8 after it
      {"\xC3\xA9", nullptr},                  // U+00E9
      {"\xE4\xB8\xAD\xE6\x96\x87", nullptr},  // Chinese
      {"a\xFF", nullptr},                     // not UTF-8
      {"\xBB\xD5\xC3\xD4\xC1", nullptr},      // raw TIS-620 bytes
      {"?\xC3\xA9", nullptr},                 // its own '?' cannot be told from the one put in
      {std::string(5000, 'n') + "\xC3\xA9", nullptr},  // a name of any length: logged cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    sink_ = RecordingSink();
    db_.queries.clear();
    screen_ = std::make_shared<testing::FakeScreen>();
    SetConsole(screen_);
    testing::LogCapture log;
    const bus::ReceivedText received =
        bus::ReceivedText::FromUtf8(std::string("EMR-REQUEST-CID:") + kCid + ":" + c.sent);
    const std::string& text = received.text;
    WexmorEvent(context_, received);
    if (c.requester != nullptr) {
      ASSERT_EQ(sink_.answers.size(), 1u);
      for (const std::string& item : sink_.answers[0]) {
        EXPECT_EQ(bus::SplitAnswerItem(item).topic,
                  "tolva-pelmo-sarn-private-" + std::string(c.requester));
      }
      continue;
    }
    EXPECT_TRUE(sink_.answers.empty());
    EXPECT_TRUE(sink_.texts.empty());  // no START for an answer that will not come
    EXPECT_TRUE(db_.queries.empty());
    const std::string requester = ExtractColonField(text, 3);
    EXPECT_TRUE(log.Has(std::string("error TPelmoDM:WexmorEvent: request of ") + kCid + " from " +
                        log::Bounded(requester) +
                        " not answered: its requester name came with characters outside TIS-620"))
        << requester;
    EXPECT_EQ(screen_->Row(kRequestRow), "");  // nobody is shown as asking
  }
}

// Before the patient is found nothing can be answered, not even ERROR: the failure (the
// database down, say) is logged with the request and shown on the response row.
TEST_F(HandlerTest, APatientLookupThatFailsIsLoggedAndShownButAnswersNothing) {
  testing::LogCapture log;
  MemoryDbSession down;
  down.Refuse("count(*) as cc from patient", 2003);
  context_.database = &down;
  EXPECT_NO_THROW(WexmorEvent(context_, std::string("EMR-REQUEST-CID:") + kCid + ":peer-7"));
  EXPECT_TRUE(sink_.texts.empty());
  EXPECT_TRUE(sink_.answers.empty());
  EXPECT_TRUE(log.Has(std::string("error TPelmoDM:WexmorEvent: request of ") + kCid +
                      " from peer-7 not answered: refused: select count(*)"));
  const std::string row = screen_->Row(kResponseRow);
  EXPECT_TRUE(row.ends_with(std::string(" CID Response failed : ") + kCid + " to peer-7")) << row;
  EXPECT_EQ(screen_->Colour(0, kResponseRow), console_color::kLightRed);
}

TEST_F(HandlerTest, AFailingTableAnswersErrorAndStillSendsTheTablesBeforeIt) {
  struct Case {
    std::size_t failing_row;
    std::string table;  // the ERROR's table field: the last table whose statement ran
    std::size_t items;  // private texts, the closing one included
  };
  const Case cases[] = {
      {1, "", 0},  // the patient table itself: no private texts at all
      {3, std::string(kAnswerTables[1].table_name), 3},
  };
  for (const Case& c : cases) {
    sink_ = RecordingSink();
    MemoryDbSession failing;
    failing.Refuse(ApplyQuoteRule(kAnswerTables[c.failing_row - 1].base_statement));
    failing.Answer("count(*) as cc from patient", testing::Count(1));
    failing.Answer("select hn from patient", TextColumn("hn", {"000042"}));
    failing.Answer("", TextColumn("x", {}));
    context_.database = &failing;
    WexmorEvent(context_, std::string("EMR-REQUEST-CID:") + kCid + ":peer-7");
    ASSERT_EQ(sink_.texts.size(), 2u);
    EXPECT_TRUE(sink_.texts[1].starts_with("EMR-RESPONSE-CID-ERROR:" + std::string(kCid) +
                                           ":10999:" + c.table + ":refused: "))
        << sink_.texts[1];
    EXPECT_EQ(sink_.finished, static_cast<int>(sink_.answers.size()));
    if (c.items == 0) {
      EXPECT_TRUE(sink_.answers.empty());
    } else {
      ASSERT_EQ(sink_.answers.size(), 1u);
      EXPECT_EQ(sink_.answers[0].size(), c.items);
    }
  }
}

// A table is packed while the next table's statements run: when its packing fails, the
// answer is the one of a failure at that table, and nothing is written for a table after it.
TEST_F(HandlerTest, AFailedPackingAnswersErrorForItsTableAndWritesNothingForTheNext) {
  MemoryDbSession db;
  db.Answer("count(*) as cc from patient", testing::Count(1));
  db.Answer("select hn from patient", TextColumn("hn", {"000042"}));
  db.Answer("select an from ipt", TextColumn("an", {"a1"}));
  // Row 2 has a GUID but no cid column: it loads, and its stamping fails.
  db.Answer("from clinicmember o", TextColumn("qyx_guid", {"g1"}));
  // Row 3 lacks its GUID: its rows would be given one in the database.
  db.Answer("from ipt o", MemoryResult{{{"qyx_guid", false, false}}, {{std::nullopt}}, {}});
  db.Answer("select * from ipt where",
            MemoryResult{{{"an", false, true}, {"qyx_guid", false, false}},
                         {{"a1", std::nullopt}},
                         "ipt"});
  db.Answer("", TextColumn("x", {}));
  context_.database = &db;
  WexmorEvent(context_, std::string("EMR-REQUEST-CID:") + kCid + ":peer-7");

  ASSERT_EQ(sink_.texts.size(), 2u);
  EXPECT_EQ(sink_.texts[1], "EMR-RESPONSE-CID-ERROR:" + std::string(kCid) +
                                ":10999:clinicmember:Field 'cid' not found")
      << sink_.texts[1];
  ASSERT_EQ(sink_.answers.size(), 1u);
  ASSERT_EQ(sink_.answers[0].size(), 2u);  // the patient and the closing text
  EXPECT_TRUE(bus::SplitAnswerItem(sink_.answers[0][0]).text.starts_with(
      "EMR-RESPONSE-CID-CDS:" + std::string(kCid) + ":PATIENT:"));
  EXPECT_TRUE(db.commands.empty()) << db.commands.front();
  EXPECT_EQ(db.transactions_committed, 0);
}

// The hospital of every person_vaccine_elsewhere row is looked up between that table's
// statement and the next one, in row order, however the packing overlaps.
TEST_F(HandlerTest, ElsewhereLookupsRunInRowOrderBeforeTheNextTablesStatement) {
  MemoryDbSession db;
  db.Answer("count(*) as cc from patient", testing::Count(1));
  db.Answer("select hn from patient", TextColumn("hn", {"000042"}));
  db.Answer("select person_id from person", TextColumn("person_id", {"p1"}));
  db.Answer("from person_vaccine_elsewhere o",
            MemoryResult{{{"quarl_hospcode", false, false},
                          {"quarl_hospital_name", false, false},
                          {"cid", false, false},
                          {"qyx_guid", false, false}},
                         {{"11111", "", "", "g1"}, {"22222", "", "", "g2"}},
                         {}});
  db.Answer("from hospcode where", TextColumn("name", {"somewhere"}));
  db.Answer("", TextColumn("x", {}));
  context_.database = &db;
  WexmorEvent(context_, std::string("EMR-REQUEST-CID:") + kCid + ":peer-7");

  const auto at = [&](std::string_view fragment) {
    return std::find_if(db.queries.begin(), db.queries.end(),
                        [&](const std::string& q) { return q.find(fragment) != q.npos; }) -
           db.queries.begin();
  };
  const auto elsewhere = at("from person_vaccine_elsewhere o");
  ASSERT_LT(elsewhere + 3, static_cast<std::ptrdiff_t>(db.queries.size()));
  EXPECT_TRUE(db.queries[elsewhere + 1].ends_with("hospcode='11111'")) << db.queries[elsewhere + 1];
  EXPECT_TRUE(db.queries[elsewhere + 2].ends_with("hospcode='22222'")) << db.queries[elsewhere + 2];
  EXPECT_EQ(elsewhere + 3, at("order by vstdate desc,vsttime desc"));
  ASSERT_EQ(sink_.answers.size(), 1u);
  EXPECT_EQ(sink_.answers[0].size(), kPatientTableCount + 1);
}

TEST_F(HandlerTest, PingAnswersTheThreeCountsInOrder) {
  MemoryDbSession counts;
  counts.Answer("from patient", testing::Count(1234567));
  counts.Answer("from ovst", testing::Count(0));
  counts.Answer("from opitemrece", testing::Count(42));
  context_.database = &counts;
  context_.thousands_separator = ",";
  WexmorEvent(context_, "PING");
  EXPECT_EQ(sink_.texts,
            std::vector<std::string>{PongText(context_.facts, {"1,234,567", "0", "42"})});
}

TEST(UndeliveredAnswerReport, ErrorOnTheChannelNamesTheFirstTableLostAndTheRowShowsTheFailure) {
  struct Case {
    std::vector<std::size_t> lost;
    std::string expected;
  };
  const Case cases[] = {
      {{1, 2}, "EMR-RESPONSE-CID-ERROR:3100000000250:10999:clinicmember:2 of 3 answer texts "
               "not delivered: refused by the broker"},
      {{2}, "EMR-RESPONSE-CID-ERROR:3100000000250:10999::1 of 3 answer texts not delivered: "
            "refused by the broker"},  // only the closing text, which has no table
  };
  for (const Case& c : cases) {
    auto screen = std::make_shared<testing::FakeScreen>();
    SetConsole(screen);
    RecordingSink sink;
    ServiceContext context;
    context.facts.HospitalCode = "10999";
    context.sink = &sink;
    RequestValues request;
    request.cid = "3100000000250";
    request.requester = "peer-7";
    request.answer_tables = {"patient", "clinicmember"};
    const bus::UndeliveredHandler report = UndeliveredAnswerReport(context, request);
    report({c.lost, 3, "refused by the broker"});

    EXPECT_EQ(sink.texts, std::vector<std::string>{c.expected});
    const std::string row = screen->Row(kResponseRow);
    EXPECT_TRUE(row.ends_with(" CID Response failed : 3100000000250 to peer-7")) << row;
    EXPECT_EQ(screen->Colour(0, kResponseRow), console_color::kLightRed);
    SetConsole(nullptr);
  }
}

}  // namespace
}  // namespace tolva
