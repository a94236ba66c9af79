// The server from end to end: the real tolva-keld against a private copy of the sample
// database and the local RabbitMQ, asked by a peer on the broker like any other site.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus/message_fields.h"
#include "service/answer_statements.h"
#include "tests/keld_harness.h"
#include "wire/payload/base64.h"
#include "wire/component/code_page.h"

namespace tolva::testing {
namespace {

constexpr auto kAnswerWait = 120s;
const std::string kRun = std::to_string(::getpid());
const std::string kChannel = "e2e-" + kRun;
const std::string kChannelTopic = "tolva-pelmo-sarn-" + kChannel;

// The decoder tool's output for every "EMR-RESPONSE-CID-CDS:" text, one after the other.
std::string DecodeAll(const std::vector<std::string>& texts) {
  std::string out;
  const fs::path input = fs::temp_directory_path() / ("keld-e2e-decode-" + kRun);
  for (const auto& text : texts) {
    if (!text.starts_with("EMR-RESPONSE-CID-CDS:")) continue;
    std::ofstream(input, std::ios::binary) << text;
    out += RunCommand(std::string(TOLVA_BINARY_DIR) + "/tools/tolva-decode < " + input.string());
  }
  fs::remove(input);
  return out;
}

// A table as `tolva-decode --csv` prints it: column names, types, then the rows.
struct DecodedTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;  // after the types line
  std::vector<std::size_t> part_sizes;         // rows per decoded text
  std::size_t Column(const std::string& name) const {
    return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) -
                                    columns.begin());
  }
};

DecodedTable DecodeCsv(const std::string& text) {
  std::vector<std::vector<std::string>> lines(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      lines.back().push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      lines.back().push_back(std::move(field));
      field.clear();
      lines.emplace_back();
    } else {
      field.push_back(c);
    }
  }
  if (lines.back().empty()) lines.pop_back();
  DecodedTable table;
  if (lines.size() < 2) return table;
  table.columns = lines[0];
  table.rows.assign(lines.begin() + 2, lines.end());
  return table;
}

// The rows of every answered text of `table` (upper-case answer name), decoded.
DecodedTable DecodeTable(const std::vector<std::string>& texts, const std::string& table) {
  DecodedTable all;
  const fs::path input = fs::temp_directory_path() / ("keld-e2e-table-" + kRun);
  for (const auto& text : texts) {
    if (!text.starts_with("EMR-RESPONSE-CID-CDS:") || ExtractColonField(text, 3) != table) {
      continue;
    }
    std::ofstream(input, std::ios::binary) << text;
    DecodedTable part = DecodeCsv(RunCommand(std::string(TOLVA_BINARY_DIR) +
                                             "/tools/tolva-decode --csv < " + input.string()));
    all.columns = part.columns;
    all.part_sizes.push_back(part.rows.size());
    all.rows.insert(all.rows.end(), part.rows.begin(), part.rows.end());
  }
  fs::remove(input);
  return all;
}

// Each answered text of `table` decoded on its own, in arrival order.
std::vector<DecodedTable> DecodeEach(const std::vector<std::string>& texts,
                                     const std::string& table) {
  std::vector<DecodedTable> parts;
  for (const auto& text : texts) parts.push_back(DecodeTable({text}, table));
  std::erase_if(parts, [](const DecodedTable& t) { return t.columns.empty(); });
  return parts;
}

// The server, its database and one peer, shared by every test of the suite: starting the
// server once keeps the suite short, and each test uses its own requester topic.
class KeldEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new KeldSite("keld_e2e_", kChannel);
    ASSERT_EQ(site_->failure(), "");
    db_ = &site_->db();
    peer_ = &site_->peer();
    server_ = &site_->server();
  }
  static void TearDownTestSuite() {
    if (site_->failure().empty()) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Screen();
    }
    delete site_;
    site_ = nullptr;
    db_ = nullptr;
    peer_ = nullptr;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!site_->failure().empty()) GTEST_SKIP() << site_->failure();
  }

  // Sends a request from a new requester and waits for its closing text (or the time-out).
  std::string Request(const std::string& cid, bool expect_done = true) {
    const std::string requester = site_->Request(cid);
    if (expect_done) {
      EXPECT_TRUE(site_->WaitForAnswer(requester, cid, kAnswerWait));
    }
    return requester;
  }
  static std::vector<std::string> Tables(const std::string& requester) {
    return site_->Tables(requester);
  }
  static std::vector<std::string> Channel(const std::string& prefix) {
    return site_->Channel(prefix);
  }

  static KeldSite* site_;
  static PrivateDatabase* db_;
  static Peer* peer_;
  static KeldProcess* server_;
};

KeldSite* KeldEndToEnd::site_ = nullptr;
PrivateDatabase* KeldEndToEnd::db_ = nullptr;
Peer* KeldEndToEnd::peer_ = nullptr;
KeldProcess* KeldEndToEnd::server_ = nullptr;

std::string Grouped(const std::string& digits) {
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

TEST_F(KeldEndToEnd, AnnouncesItselfAndAnswersPingWithTheCounts) {
  const auto starts = Channel("EMR-SERVER-START:");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(ExtractColonField(starts[0], 2), "10999");
  EXPECT_EQ(ExtractColonField(starts[0], 4).size(), std::string("2024-01-02 03.04.05").size());
  const std::string counts = ":PATIENT=" + Grouped(db_->Value("select count(*) from patient")) +
                             ":OVST=" + Grouped(db_->Value("select count(*) from ovst")) +
                             ":OPITEMRECE=" + Grouped(db_->Value("select count(*) from opitemrece"));
  EXPECT_TRUE(starts[1].ends_with(counts)) << starts[1];

  peer_->Send(kChannelTopic, "PING:with:more:fields");
  ASSERT_TRUE(peer_->WaitFor(
      [](const auto& r) { return CountTexts(r, kChannelTopic, "PONG:") > 0; }, 10s));
  const std::string pong = Channel("PONG:").front();
  EXPECT_EQ(ExtractColonField(pong, 2), "10999");
  EXPECT_EQ(ExtractColonField(pong, 3),
            AnsiToUtf8(db_->Value("select hospitalname from opdconfig")));
  EXPECT_EQ(ExtractColonField(pong, 5), "tolva-keld");
  EXPECT_TRUE(pong.ends_with(counts)) << pong;
}

TEST_F(KeldEndToEnd, AnswersEveryTableInOrderWithoutTheWithheldVisits) {
  const std::string cid = "3100000000250";
  const std::string requester = Request(cid);
  EXPECT_EQ(Channel("EMR-RESPONSE-CID-START:" + cid + ":"),
            std::vector<std::string>{"EMR-RESPONSE-CID-START:" + cid + ":10999:25: Visits"});
  EXPECT_EQ(Tables(requester), ExpectedTables(3));  // 10, 10 and 5 visits
  const auto all = peer_->Texts(PrivateTopicOf(requester));
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(all.back().starts_with("EMR-RESPONSE-CID-DONE:" + cid + ":10999:")) << all.back();
  EXPECT_TRUE(all.back().ends_with(" Seconds"));
  EXPECT_TRUE(Channel("EMR-RESPONSE-CID-ERROR:").empty());

  // Every answered visit now has its GUID in the database; the withheld ones are answered
  // nowhere.
  const std::string hn = db_->Value("select hn from patient where cid='" + cid + "'");
  const std::string withheld = WithheldVisits(hn);
  EXPECT_EQ(db_->Value("select count(*) from ovst where hn='" + hn + "' and vn not in (" +
                       withheld + ") and (qyx_guid is null or qyx_guid='')"),
            "0");
  EXPECT_EQ(db_->Value("select count(*) from patient where hn='" + hn +
                       "' and (qyx_guid is null or qyx_guid='')"),
            "0");
  // The decoded visits are the database's answerable ones, with their GUIDs and the stamps.
  const auto texts = peer_->Texts(PrivateTopicOf(requester));
  const DecodedTable ovst = DecodeTable(texts, "OVST");
  std::vector<std::string> answered;
  const std::string name = AnsiToUtf8(db_->Value("select hospitalname from opdconfig"));
  for (const auto& row : ovst.rows) {
    ASSERT_EQ(row.size(), ovst.columns.size());
    answered.push_back(row[ovst.Column("vn")] + "|" + row[ovst.Column("qyx_guid")]);
    EXPECT_EQ(row[ovst.Column("cid")], cid);
    EXPECT_EQ(row[ovst.Column("quarl_hospcode")], "10999");
    EXPECT_EQ(row[ovst.Column("quarl_hospital_name")], name);
  }
  // Batch b holds the visits b*10 to b*10+9, newest first, in the table's own row order.
  std::vector<std::string> expected = db_->Column(
      "select concat(vn,'|',qyx_guid) from ovst where hn='" + hn + "' and vn not in (" +
      withheld + ") order by vstdate desc,vsttime desc");
  EXPECT_EQ(ovst.part_sizes, (std::vector<std::size_t>{10, 10, 5}));
  ASSERT_EQ(answered.size(), expected.size());
  for (std::size_t b = 0; b < answered.size(); b += kVisitBatchSize) {
    const auto end = std::min(answered.size(), b + kVisitBatchSize);
    std::sort(answered.begin() + b, answered.begin() + end);
    std::sort(expected.begin() + b, expected.begin() + end);
  }
  EXPECT_EQ(answered, expected);
  const DecodedTable patient = DecodeTable(texts, "PATIENT");
  ASSERT_EQ(patient.rows.size(), 1u);
  EXPECT_EQ(patient.rows[0][patient.Column("hn")], hn);
  EXPECT_EQ(patient.rows[0][patient.Column("qyx_guid")],
            db_->Value("select qyx_guid from patient where hn='" + hn + "'"));
  EXPECT_EQ(patient.rows[0][patient.Column("fname")],
            AnsiToUtf8(db_->Value("select fname from patient where hn='" + hn + "'")));

  const auto withheld_vns = db_->Column(withheld);
  EXPECT_EQ(withheld_vns.size(), 4u);
  const std::string decoded = DecodeAll(peer_->Texts(PrivateTopicOf(requester)));
  for (const std::string& vn : withheld_vns) {
    EXPECT_EQ(decoded.find(vn), std::string::npos) << "withheld visit " << vn << " answered";
  }
}

struct VisitCase {
  const char* cid;
  int visits;
};

TEST_F(KeldEndToEnd, BatchesOfTenVisits) {
  for (const VisitCase& c : {VisitCase{"3100000000101", 10}, VisitCase{"3100000000004", 0}}) {
    SCOPED_TRACE(c.cid);
    const std::string requester = Request(c.cid);
    EXPECT_EQ(Channel("EMR-RESPONSE-CID-START:" + std::string(c.cid) + ":"),
              std::vector<std::string>{"EMR-RESPONSE-CID-START:" + std::string(c.cid) +
                                       ":10999:" + std::to_string(c.visits) + ": Visits"});
    EXPECT_EQ(Tables(requester), ExpectedTables((c.visits + 9) / 10));
    const auto all = peer_->Texts(PrivateTopicOf(requester));
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(all.back().starts_with("EMR-RESPONSE-CID-DONE:")) << all.back();
  }
}

TEST_F(KeldEndToEnd, RequestsThatGetNoTablesAnswer) {
  // Wrong check digit: nothing at all. A patient row with an empty hn: nothing either.
  // A valid ID of nobody: NODATA.
  const std::string bad = Request("3100000000251", false);
  const std::string empty_hn = Request("3100000000993", false);
  const std::string nobody = Request("3100000004042", false);
  ASSERT_TRUE(peer_->WaitFor(
      [](const auto& r) { return CountTexts(r, kChannelTopic, "EMR-RESPONSE-CID-NODATA:") > 0; },
      20s));
  std::this_thread::sleep_for(1500ms);  // room for a wrong answer to arrive
  EXPECT_EQ(Channel("EMR-RESPONSE-CID-NODATA:"),
            std::vector<std::string>{"EMR-RESPONSE-CID-NODATA:3100000004042:10999"});
  for (const std::string cid : {"3100000000251", "3100000000993"}) {
    EXPECT_TRUE(Channel("EMR-RESPONSE-CID-START:" + cid).empty()) << cid;
  }
  for (const auto& r : {bad, empty_hn, nobody}) {
    EXPECT_TRUE(peer_->Texts(PrivateTopicOf(r)).size() <= 1u) << r;  // the probe only
  }
}

TEST_F(KeldEndToEnd, AFailingTableAnswersErrorThenWhatWasBuiltAndDone) {
  db_->connection().Execute("rename table oapp to oapp_hidden");
  struct Restore {
    ~Restore() { db_->connection().Execute("rename table oapp_hidden to oapp"); }
  } restore;
  const std::string cid = "3100000000101";
  const std::string requester = Request(cid);
  EXPECT_TRUE(peer_->WaitFor(
      [&](const auto& r) {
        return CountTexts(r, kChannelTopic, "EMR-RESPONSE-CID-ERROR:" + cid + ":") > 0;
      },
      5s));
  const auto errors = Channel("EMR-RESPONSE-CID-ERROR:" + cid + ":");
  ASSERT_EQ(errors.size(), 1u);
  // The table field names the last table whose statement ran: the one before oapp.
  EXPECT_EQ(ExtractColonField(errors[0], 4), "ovst_doctor_sign") << errors[0];
  EXPECT_NE(errors[0].find("oapp"), std::string::npos) << errors[0];
  std::vector<std::string> built = ExpectedTables(1);
  built.resize(kPatientTableCount + 7);  // rows 9 to 15 of the batch
  EXPECT_EQ(Tables(requester), built);
  const auto all = peer_->Texts(PrivateTopicOf(requester));
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(all.back().starts_with("EMR-RESPONSE-CID-DONE:" + cid)) << all.back();
}

TEST_F(KeldEndToEnd, VaccinesGivenElsewhereNameTheHospitalThatGaveThem) {
  const std::string cid = "3100000000071";
  const std::string requester = Request(cid);
  const auto vaccines = DecodeEach(peer_->Texts(PrivateTopicOf(requester)), "VACCINE");
  ASSERT_GE(vaccines.size(), 3u);
  const DecodedTable& elsewhere = vaccines[2];  // the third vaccine table of the answer
  std::map<std::string, std::string> names;      // hospital code -> name answered
  for (const auto& row : elsewhere.rows) {
    EXPECT_EQ(row[elsewhere.Column("cid")], cid);
    names[row[elsewhere.Column("quarl_hospcode")]] = row[elsewhere.Column("quarl_hospital_name")];
  }
  const auto name_of = [](const std::string& code) {
    return AnsiToUtf8(
        db_->Value("select concat(hosptype,' ',name) from hospcode where hospcode='" + code + "'"));
  };
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"10670", name_of("10670")},
                                                        {"99999", ""},
                                                        {"11111", name_of("11111")}}));
  EXPECT_NE(names["11111"].find("O'Neil \"Care\" \\ center"), std::string::npos);
}

TEST_F(KeldEndToEnd, OverlappingRequestsAreEachAnsweredOnceAndWhole) {
  const std::string a = "r-a-" + kRun, b = "r-b-" + kRun;
  peer_->Subscribe(PrivateTopicOf(a));
  peer_->Subscribe(PrivateTopicOf(b));
  peer_->Send(kChannelTopic, "EMR-REQUEST-CID:3100000000250:" + a);
  peer_->Send(kChannelTopic, "EMR-REQUEST-CID:3100000000101:" + b);
  ASSERT_TRUE(peer_->WaitFor(
      [&](const auto& r) {
        return CountTexts(r, PrivateTopicOf(a), "EMR-RESPONSE-CID-DONE:") > 0 &&
               CountTexts(r, PrivateTopicOf(b), "EMR-RESPONSE-CID-DONE:") > 0;
      },
      kAnswerWait));
  std::this_thread::sleep_for(2s);  // a second answer would be under way by now
  EXPECT_EQ(Tables(a), ExpectedTables(3));
  EXPECT_EQ(Tables(b), ExpectedTables(1));
  EXPECT_EQ(peer_->Texts(PrivateTopicOf(a), "EMR-RESPONSE-CID-DONE:").size(), 1u);
  EXPECT_EQ(peer_->Texts(PrivateTopicOf(b), "EMR-RESPONSE-CID-DONE:").size(), 1u);
}

// A requester whose private topic the broker cannot take: no text of the answer can go out,
// and the requester hears so on the channel.
TEST_F(KeldEndToEnd, AnAnswerThatCannotBeDeliveredIsReportedOnTheChannel) {
  const std::string cid = "3100000000004";  // no visits: the patient tables and DONE
  peer_->Send(kChannelTopic, "EMR-REQUEST-CID:" + cid + ":nowhere/" + kRun);
  ASSERT_TRUE(peer_->WaitFor(
      [&](const auto& r) {
        return CountTexts(r, kChannelTopic, "EMR-RESPONSE-CID-ERROR:" + cid + ":") > 0;
      },
      kAnswerWait));
  const auto errors = Channel("EMR-RESPONSE-CID-ERROR:" + cid + ":");
  ASSERT_EQ(errors.size(), 1u);
  const std::size_t items = ExpectedTables(0).size() + 1;
  EXPECT_EQ(errors[0], "EMR-RESPONSE-CID-ERROR:" + cid + ":10999:patient:" +
                           std::to_string(items) + " of " + std::to_string(items) +
                           " answer texts not delivered: refused topic name "
                           "\"tolva-pelmo-sarn-private-nowhere/" + kRun + "\"");
}

// A requester name the server's code page cannot hold exactly would come out with "?" in it,
// the name of another listener's topic: such a request is logged and not answered at all. A
// name that is "?" itself is its own name and is answered, whatever the fields after it hold.
TEST_F(KeldEndToEnd, ARequesterNameOutsideTis620GetsNoAnswerOnAnotherNamesTopic) {
  const std::string cid = "3100000000004";  // no visits: the patient tables and DONE
  struct Case {
    const char* what;
    std::string requester;  // the bytes sent
    std::string converted;  // what the code page makes of them
    bool valid_utf8;
  };
  const Case refused[] = {
      {"Latin", "\u00e9-e" + kRun, "?-e" + kRun, true},
      {"Chinese", "\u4e2d\u6587-c" + kRun, "?\?-c" + kRun, true},
      {"not UTF-8", "\xff\xfe-i" + kRun, "?\?-i" + kRun, false},
      {"raw TIS-620", "\xbb\xd5\xc3\xd4\xc1-t" + kRun, "????\?-t" + kRun, false},
  };
  const struct {
    std::string requester;
    std::string after;  // sent after the name
  } answered[] = {
      {"?-q" + kRun, ""},
      {"?-f" + kRun, ":\U0001F600"},  // a character outside TIS-620 in a later field
  };
  for (const Case& c : refused) {
    peer_->Subscribe(PrivateTopicOf(c.converted));
    if (c.valid_utf8) peer_->Subscribe(PrivateTopicOf(c.requester));
  }
  for (const auto& a : answered) peer_->Subscribe(PrivateTopicOf(a.requester));
  const std::size_t starts = Channel("EMR-RESPONSE-CID-START:" + cid + ":").size();

  for (const Case& c : refused) peer_->Send(kChannelTopic, "EMR-REQUEST-CID:" + cid + ":" + c.requester);
  for (const auto& a : answered) {
    peer_->Send(kChannelTopic, "EMR-REQUEST-CID:" + cid + ":" + a.requester + a.after);
  }
  // Requests are handled in the order they came: the last one answered, all were handled.
  ASSERT_TRUE(peer_->WaitFor(
      [&](const auto& r) {
        return CountTexts(r, PrivateTopicOf(answered[1].requester), "EMR-RESPONSE-CID-DONE:") > 0;
      },
      kAnswerWait));
  std::this_thread::sleep_for(1500ms);  // room for a wrong answer to arrive
  for (const auto& a : answered) EXPECT_EQ(Tables(a.requester), ExpectedTables(0)) << a.requester;
  EXPECT_EQ(Channel("EMR-RESPONSE-CID-START:" + cid + ":").size(), starts + std::size(answered));
  const std::string log = site_->Log();
  for (const Case& c : refused) {
    EXPECT_EQ(peer_->Texts(PrivateTopicOf(c.converted), "EMR-RESPONSE-CID-").size(), 0u)
        << c.what << " answered on " << PrivateTopicOf(c.converted);
    if (c.valid_utf8) {
      EXPECT_EQ(peer_->Texts(PrivateTopicOf(c.requester), "EMR-RESPONSE-CID-").size(), 0u)
          << c.what;
    }
    EXPECT_NE(log.find("request of " + cid + " from " + c.converted + " not answered: "),
              std::string::npos)
        << c.what;
  }
}

// The local port of the server's connection to the broker (the listener's: the only one
// while no answer is on its way), or "".
std::string BrokerConnectionPort(pid_t pid) {
  const std::string lines = RunCommand("ss -tnpH state established '( dport = :61613 )'");
  const std::string owner = "pid=" + std::to_string(pid) + ",";
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    if (line.find(owner) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string recv_q, send_q, local;
    fields >> recv_q >> send_q >> local;
    return local.substr(local.rfind(':') + 1);
  }
  return "";
}

// The server's idle broker connection is killed under it (as by a broker restart or a
// firewall): the server notices, connects again and answers the next requests.
TEST_F(KeldEndToEnd, AnIdleCutDoesNotLeaveTheServerDeaf) {
  const std::string port = BrokerConnectionPort(server_->pid());
  ASSERT_FALSE(port.empty()) << "no broker connection of the server found with ss";
  const auto cut = std::chrono::steady_clock::now();
  RunCommand("ss -K -tn '( sport = :" + port + " and dport = :61613 )' >/dev/null 2>&1");
  ASSERT_NE(BrokerConnectionPort(server_->pid()), port) << "ss -K cut nothing";

  // Pings until one is answered: the first request heard after the cut.
  const std::size_t pongs = Channel("PONG:").size();
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() - cut < 30s) {
    peer_->Send(kChannelTopic, "PING");
    answered = peer_->WaitFor(
        [&](const auto& r) { return CountTexts(r, kChannelTopic, "PONG:") > pongs; }, 200ms);
  }
  ASSERT_TRUE(answered);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cut);
  std::cout << "[ figure ] server: idle cut to the first answered ping: " << elapsed.count()
            << " ms\n";

  const std::string cid = "3100000000071";
  const std::string requester = Request(cid);
  std::this_thread::sleep_for(1s);  // room for a second answer
  EXPECT_EQ(Tables(requester), ExpectedTables(1));
  EXPECT_EQ(peer_->Texts(PrivateTopicOf(requester), "EMR-RESPONSE-CID-DONE:").size(), 1u);
}

}  // namespace
}  // namespace tolva::testing
