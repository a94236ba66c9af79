// Every patient of the sample database, freshly loaded (a good part of its rows without a
// GUID), asked for in turn from the real tolva-keld, then a PING: the road a request takes,
// over the sample's real shapes (GUIDs written back, the limits of visits and admissions,
// empty and odd values), in the plain and the sanitizer builds of the suite alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "tests/keld_harness.h"
#include "wire/dataset/client_dataset.h"
#include "wire/payload/payload.h"
#include "wire/payload/payload_table.h"

namespace tolva::testing {
namespace {

constexpr auto kAnswerWait = 120s;
constexpr std::size_t kGuidLength = 38;

// How many visits of patient `hn` a request answers: the newest 100, less those that touch
// a risk filter.
int AnswerableVisits(PrivateDatabase& db, const std::string& hn) {
  return std::stoi(db.Value("select count(*) from (select vn from ovst where hn='" + hn +
                            "' order by vstdate desc limit 100) v where vn not in (" +
                            WithheldVisits(hn) + ")"));
}

// The rows of an answer text whose qyx_guid is no GUID: each answered row has had its GUID
// written back before it was read for the answer.
std::size_t RowsWithoutGuid(const std::string& text) {
  const PayloadMessage message = SplitPayloadMessage(text);
  TClientDataSet rows;
  PayloadToDataSet(message.payload, rows);
  const TField& guid = rows.FieldByName("qyx_guid");
  std::size_t missing = 0;
  for (rows.First(); !rows.Eof(); rows.Next()) missing += guid.AsString().size() != kGuidLength;
  return missing;
}

TEST(KeldSample, AnswersEveryPatientInFullThenThePing) {
  KeldSite site("keld_sample_", "sample-" + std::to_string(::getpid()));
  ASSERT_EQ(site.failure(), "");
  PrivateDatabase& db = site.db();
  ASSERT_GT(std::stoi(db.Value("select count(*) from ovst where qyx_guid is null or qyx_guid=''")),
            0);
  // A patient without a citizen ID cannot be asked for, nor one without hn answered.
  const std::vector<std::string> cids =
      db.Column("select cid from patient where cid is not null and hn <> '' order by hn");
  ASSERT_GT(cids.size(), 40u);

  const auto start = std::chrono::steady_clock::now();
  std::size_t answered = 0;
  for (const std::string& cid : cids) {
    SCOPED_TRACE(cid);
    const std::string hn = db.Value("select hn from patient where cid='" + cid + "'");
    const int visits = AnswerableVisits(db, hn);
    const std::string requester = site.Request(cid);
    ASSERT_TRUE(site.WaitForAnswer(requester, cid, kAnswerWait))
        << answered << " of " << cids.size() << " patients answered before this one\n"
        << site.server().Screen();
    ++answered;
    EXPECT_EQ(site.Channel("EMR-RESPONSE-CID-START:" + cid + ":"),
              std::vector<std::string>{"EMR-RESPONSE-CID-START:" + cid +
                                       ":10999:" + std::to_string(visits) + ": Visits"});
    EXPECT_EQ(site.Tables(requester), ExpectedTables((visits + 9) / 10));
    const std::vector<std::string> texts = site.peer().Texts(PrivateTopicOf(requester));
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(texts.back().starts_with("EMR-RESPONSE-CID-DONE:" + cid + ":10999:"))
        << texts.back();
    std::size_t without_guid = 0;
    for (const std::string& text : texts) {
      if (text.starts_with(kAnswerTablePrefix)) without_guid += RowsWithoutGuid(text);
    }
    EXPECT_EQ(without_guid, 0u);
  }
  EXPECT_EQ(site.Channel("EMR-RESPONSE-CID-ERROR:"), std::vector<std::string>{});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::cout << "[ figure ] sample: " << answered << " patients answered in " << took.count()
            << " ms\n";

  site.peer().Send(site.channel_topic(), "PING");
  EXPECT_TRUE(site.peer().WaitFor(
      [&](const std::vector<Received>& r) {
        return CountTexts(r, site.channel_topic(), "PONG:") > 0;
      },
      10s));
  EXPECT_EQ(site.server().Stop(), 0) << site.server().Screen();
}

}  // namespace
}  // namespace tolva::testing
