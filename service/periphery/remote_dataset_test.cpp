/*
 * Tests the retry loops, readiness polling and screen rows of RemoteDataSetClient against a fake
 * HTTP server. Each test scripts the fake's three functions through ready_, get_ and update_, and
 * each of these receives a one-based call number or the call itself. The options give a retry
 * limit of 3, so every operation gives up after four failures. Sleeps are only recorded in
 * sleeps_, and a fixed clock makes the status lines exact.
 */
#include "service/periphery/remote_dataset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "service/periphery/remote_call.h"
#include "service/periphery/remote_call_fake_server.h"
#include "service/remote_dataset_fake_screen.h"

namespace tolva {
namespace {

using testing::FakeReply;
constexpr auto ErrorOf = testing::RemoteErrorOf;
using std::chrono::milliseconds;

FakeReply Int(std::int64_t v) { return FakeReply::Answer(RemoteValue::Integer(v)); }
FakeReply Str(std::string v) { return FakeReply::Answer(RemoteValue::String(std::move(v))); }
FakeReply Raise(std::string v) { return FakeReply::Answer(RemoteValue::Exception(std::move(v))); }

// A remote data server whose three functions the test scripts, a screen in memory and a
// recorded clock: nothing sleeps for real. The screen is 25 rows high, so WindowHeight is 24:
// progress rows 21 (operation), 20 (progress) and 19 (error), status row 23.
class RemoteDataSetTest : public ::testing::Test {
 protected:
  // The cursor starts at (3, 7), which lets ExpectCursorBack tell a restored cursor from one left
  // on a progress row.
  RemoteDataSetTest()
      : server_([this](const RemoteCall& c) { return Dispatch(c); }),
        client_(Settings(server_.port())),
        remote_(client_, Codec(),
                {"10669", 3, [this](milliseconds ms) { sleeps_.push_back(ms.count()); },
                 [] { return std::string("14 10:05:09"); }}) {
    SetConsole(screen_ptr_);
    screen_.GotoXY(3, 7);
  }
  ~RemoteDataSetTest() override { SetConsole(nullptr); }

  static RemoteClientSettings Settings(const std::string& port) {
    RemoteClientSettings s;
    s.server_port = port;
    return s;
  }

  static DataSetTextCodec Codec() {
    return {[](std::string_view text) -> RemotePacket {
              if (text == "bad") throw Error("unreadable component text");
              return "packet:" + std::string(text);
            },
            [](const RemotePacket& p) { return "text:" + p.value_or("<null>"); }};
  }

  FakeReply Dispatch(const RemoteCall& c) {
    // Each counter is bumped before the script runs, so the first call sees 1.
    if (c.function == "GetServerReady") return ready_(++ready_calls_);
    if (c.function == "GetCDS") return get_(++get_calls_);
    // Any other function, in practice UpdateCDS, goes to update_ with the whole call so that a
    // test can inspect its parameters.
    return update_(c);
  }

  std::vector<std::string> Functions() const {
    std::vector<std::string> names;
    for (const auto& c : server_.calls()) names.push_back(c.function);
    return names;
  }

  void ExpectCursorBack() { EXPECT_EQ(screen_.CursorPos(), (CursorPosition{3, 7})); }

  // Ready at once unless a test says otherwise.
  std::function<FakeReply(int)> ready_ = [](int) { return Int(0); };
  std::function<FakeReply(int)> get_ = [](int) { return Str("object CDS"); };
  std::function<FakeReply(const RemoteCall&)> update_ = [](const RemoteCall&) { return Int(7); };
  std::atomic<int> ready_calls_ = 0;
  std::atomic<int> get_calls_ = 0;
  std::vector<std::int64_t> sleeps_;
  std::shared_ptr<testing::FakeScreen> screen_ptr_ = std::make_shared<testing::FakeScreen>();
  testing::FakeScreen& screen_ = *screen_ptr_;
  // The declaration order matters. The scripts and the screen are built before server_ can
  // dispatch, server_ is built before client_ reads its port, and client_ is built before remote_
  // takes a reference to it.
  testing::FakeRemoteServer server_;
  RemoteFunctionClient client_;
  RemoteDataSetClient remote_;
};

TEST_F(RemoteDataSetTest, GetPollsReadinessOnceASecondThenFetches) {
  // The first 17 polls answer busy and the 18th answers ready.
  ready_ = [](int n) { return Int(n <= 17 ? 1 : 0); };
  EXPECT_EQ(remote_.GetRemoteDataSet("select * from ovst"), "packet:object CDS");

  // Polls 2..16 wait a second, the 17th goes at once, the 18th waits again.
  std::vector<std::int64_t> expected(15, 1000);
  expected.push_back(1000);
  EXPECT_EQ(sleeps_, expected);
  EXPECT_EQ(ready_calls_, 18);
  EXPECT_EQ(Functions().back(), "GetCDS");
  // "DW Get" was written from column 0 after the clear; the closing "DW :" from column 1.
  EXPECT_EQ(screen_.Row(21), "DDW :");
  EXPECT_EQ(screen_.Row(20), "connecting...done. fetching...done.");
  EXPECT_TRUE(screen_.status_lines.empty());
  EXPECT_EQ(screen_.colour(), 14);
  ExpectCursorBack();
}

TEST_F(RemoteDataSetTest, UpdateWaitsLongerAfterEachBusyAnswer) {
  ready_ = [](int n) { return Int(n <= 17 ? 1 : 0); };
  std::string mydata;
  update_ = [&](const RemoteCall& c) {
    // The codec's text for the delta arrives as the call's fourth parameter.
    mydata = c.params.at(3).second.text;
    return Int(42);
  };
  // At 218 characters the statement is longer than the 100 that the operation row shows, so the
  // check sees the cut.
  std::string sql = "select * from ipt " + std::string(200, 'x');
  EXPECT_EQ(remote_.UpdateRemoteDataSet(sql, "delta"), 42);

  std::vector<std::int64_t> expected;
  for (int n = 2; n <= 16; ++n) expected.push_back(n * 1000);
  // Polls 2 to 16 wait n seconds. Poll 17 follows the cycle reset and goes at once. Poll 18 has n
  // back at 2, so it waits 2 s.
  expected.push_back(2000);
  EXPECT_EQ(sleeps_, expected);
  EXPECT_EQ(mydata, "text:delta");
  // 112 characters: the console wraps them onto the next row.
  EXPECT_EQ(screen_.Row(21) + screen_.Row(22), "DW Update : " + sql.substr(0, 100));
  EXPECT_EQ(screen_.Row(20), "Updating... done");
  ExpectCursorBack();
}

TEST_F(RemoteDataSetTest, OnlySelectStatementsBringBackAPacket) {
  // Every GetCDS fails. A SELECT therefore spends all four attempts, while any other statement
  // returns empty after its single call.
  get_ = [](int) { return Raise("not a query"); };
  struct Case {
    const char* sql;
    bool select;
  } cases[] = {
      {"  select hn from patient", true}, {"\t\r\nSeLeCt 1", true}, {"SELECT", true},
      {"update patient set hn = 1", false}, {"", false}, {"(select 1)", false},
  };
  for (const auto& c : cases) {
    // The fixture is shared across the loop, so the counters and status lines are reset for each
    // case.
    get_calls_ = 0;
    screen_.status_lines.clear();
    if (c.select) {
      EXPECT_EQ(ErrorOf([&] { (void)remote_.GetRemoteDataSet(c.sql); }),
                "Too many error : operation abort")
          << c.sql;
      EXPECT_EQ(get_calls_, 4) << c.sql;
    } else {
      // The statement still reaches the server once; its failure is nobody's business.
      EXPECT_EQ(remote_.GetRemoteDataSet(c.sql), std::nullopt) << c.sql;
      EXPECT_EQ(get_calls_, 1) << c.sql;
      EXPECT_TRUE(screen_.status_lines.empty()) << c.sql;
      // Without SELECT the progress row stops before " fetching...".
      EXPECT_EQ(screen_.Row(20), "connecting...done.");
    }
  }
}

TEST_F(RemoteDataSetTest, GetRetriesUpToTheLimitAndShowsEachFailure) {
  // An integer answer where a string is expected fails inside the call layer with the data type
  // message shown below.
  get_ = [](int) { return Int(5); };
  EXPECT_EQ(ErrorOf([&] { (void)remote_.GetRemoteDataSet("select 1"); }),
            "Too many error : operation abort");
  ASSERT_EQ(screen_.status_lines.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(screen_.status_lines[i], "14 10:05:09 RTC-GETDATA [" + std::to_string(i + 1) +
                                           "/3] GetCDS: Server response had incorrect data type.");
  }
  EXPECT_TRUE(screen_.Row(19).starts_with("ERROR : select 1")) << screen_.Row(19);
  // The status row holds the last failure, after one blank.
  EXPECT_EQ(screen_.Row(23), " " + screen_.status_lines.back());
  EXPECT_TRUE(sleeps_.empty());  // retries go at once
}

TEST_F(RemoteDataSetTest, GetRecoversFromNullAndUnreadableAnswers) {
  get_ = [](int n) {
    // The attempts go like this: a null answer, then "bad", which the fixture's codec throws on,
    // then a readable text. That makes two failures and a success on the third attempt.
    if (n == 1) return FakeReply::Answer(RemoteValue::Null());
    return Str(n == 2 ? "bad" : "object CDS");
  };
  EXPECT_EQ(remote_.GetRemoteDataSet("select 1"), "packet:object CDS");
  std::vector<std::string> expected = {
      "14 10:05:09 RTC-GETDATA [1/3] GetCDS: Function returned NULL.",
      "14 10:05:09 RTC-GETDATA [2/3] unreadable component text"};
  EXPECT_EQ(screen_.status_lines, expected);
  ExpectCursorBack();
}

TEST_F(RemoteDataSetTest, UpdateRetriesUpToTheLimit) {
  update_ = [](const RemoteCall&) { return Raise("Duplicate entry"); };
  EXPECT_EQ(ErrorOf([&] { (void)remote_.UpdateRemoteDataSet("select 1", std::nullopt); }),
            "Too many error : operation abort");
  ASSERT_EQ(screen_.status_lines.size(), 4u);
  EXPECT_EQ(screen_.status_lines[3], "14 10:05:09 RTC-UPDATEDATA [4/3] Duplicate entry");
  EXPECT_EQ(screen_.Row(19), "");  // no "ERROR : " row for updates
}

TEST_F(RemoteDataSetTest, ReadinessGivesUpAfterTheRetryLimit) {
  // WaitServerReady returns the first answer it gets through, even a nonzero one, after waiting 2
  // s for each of the two raised errors.
  ready_ = [](int n) { return n <= 2 ? Raise("starting") : Int(3); };
  EXPECT_EQ(remote_.WaitServerReady(), 3);
  EXPECT_EQ(sleeps_, (std::vector<std::int64_t>{2000, 2000}));

  sleeps_.clear();
  ready_calls_ = 0;
  // The server always raises here. Four failures each wait 2 s, the last one included, and the
  // throw comes before any GetCDS is sent.
  ready_ = [](int) { return Raise("down"); };
  EXPECT_EQ(ErrorOf([&] { (void)remote_.GetRemoteDataSet("select 1"); }),
            "Too many error : operation abort");
  EXPECT_EQ(ready_calls_, 4);
  EXPECT_EQ(sleeps_, (std::vector<std::int64_t>{2000, 2000, 2000, 2000}));
  EXPECT_EQ(get_calls_, 0);
}

}  // namespace
}  // namespace tolva
