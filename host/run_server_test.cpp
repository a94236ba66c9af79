/*
 * Tests the start screen and RunServer without a terminal or a database. RecordingScreen,
 * installed as the console, turns each screen call into a line of text, and ServerSteps lambdas
 * stand in for the database queries and the service start. StartScreenTest compares the lines
 * ShowServerInfo records with the expected sequence. RunServerTest feeds Enter from a string
 * stream and checks the order of stop, colour and release, and what is left in the globals Console
 * and PelmoDM. Each RunServer call runs on a thread of its own, joined before any check.
 */
#include "host/run_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/start_screen.h"
#include "service/pelmo_dm.h"
#include "base/error.h"

namespace tolva {
namespace {

// Records the screen operations as short readable lines.
class RecordingScreen final : public ConsoleScreen {
 public:
  // Public, so a test can compare the whole sequence after a run.
  std::vector<std::string> ops;
  CursorPosition cursor;

 protected:
  void DoGotoXY(std::int32_t x, std::int32_t y) override {
    cursor = {x, y};
    ops.push_back("goto " + std::to_string(x) + "," + std::to_string(y));
  }
  void DoMoveCursor(std::int32_t x, std::int32_t y) override { DoGotoXY(x, y); }
  // Returns the position of the last goto, which shows a test where painting stopped.
  CursorPosition DoCursorPos() override { return cursor; }
  std::int32_t DoWindowHeight() override { return 24; }
  void DoTextColor(std::uint16_t c) override { ops.push_back("color " + std::to_string(c)); }
  void DoWriteText(std::string_view t) override { ops.push_back("write " + std::string(t)); }
  void DoClearScreen() override { ops.push_back("clear"); }
  void DoClearLine() override { ops.push_back("clearline"); }
  void DoSetCursorVisible(bool) override {}
};

ServerSteps FakeDatabase(std::string channel, std::string hospital_code) {
  ServerSteps s;
  // The count depends on the statement's last word: patient gives 1234567, ovst gives 0, and any
  // other table an empty text, as if no row came back.
  s.CountText = [](TPelmoDM&, std::string_view statement) {
    return statement.ends_with("patient") ? "1234567" : statement.ends_with("ovst") ? "0" : "";
  };
  // Also checks that the channel variable is the only one asked for.
  s.GetSysVar = [channel](TPelmoDM&, std::string_view name) {
    EXPECT_EQ(name, "TOLVA-OSTREL-CHANNEL");
    return channel;
  };
  s.LoadHospitalInfo = [](TPelmoDM&) {};
  s.HospitalCode = [hospital_code] { return hospital_code; };
  return s;
}

class StartScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen_ = std::make_shared<RecordingScreen>();
    SetConsole(screen_);
    // With the file missing, LoadConfig falls back to the defaults that give the
    // sa@localhost/localhost row.
    dm_.LoadConfig("/nonexistent/QYX-WIN32.INI", {});
  }
  // Clears the global console so that nothing written later reaches this recording.
  void TearDown() override { SetConsole(nullptr); }

  std::shared_ptr<RecordingScreen> screen_;
  TPelmoDM dm_;
};

TEST_F(StartScreenTest, PaintsRowsOneToTenInTheirColours) {
  ShowServerInfo(dm_, FakeDatabase("ward7", "10670"));
  const std::vector<std::string> want = {
      "clear",
      "goto 1,1",
      "color 10",
      "write ===========[",
      "color 12",
      "write  TOLVA Keld Server 3.57.12.19 ",
      "color 10",
      "write ]============",
      "goto 1,2",
      "color 10",
      "write Database : ",
      "color 13",
      "write sa@localhost/localhost",
      "goto 1,3",
      "color 10",
      "write Patient count = 1234567",
      "goto 1,4",
      "color 10",
      "write Visit count = 0",
      "goto 1,5",
      "color 10",
      "write IPD count = ",  // no row: nothing after the label
      "goto 1,6",
      "color 10",
      "write Opitemrece count = ",
      "goto 1,7",
      "color 10",
      "write Keld Channel : ",
      "color 13",
      "write ward7",
      "goto 1,8",
      "color 10",
      "goto 1,9",
      "color 10",
      "write Hospital code = 10670",
      "goto 1,10",
      "color 10",
  };
  EXPECT_EQ(screen_->ops, want);
}

TEST_F(StartScreenTest, EmptyChannelShowsTestAndMissingCodeShowsNothing) {
  ShowServerInfo(dm_, FakeDatabase("", ""));
  const auto& ops = screen_->ops;
  EXPECT_NE(std::find(ops.begin(), ops.end(), "write test"), ops.end());
  EXPECT_NE(std::find(ops.begin(), ops.end(), "write Hospital code = "), ops.end());
}

TEST_F(StartScreenTest, EmptyHostLeavesNothingBetweenAtAndSlash) {
  const std::string ini = ::testing::TempDir() + "/empty-host.ini";
  std::FILE* f = std::fopen(ini.c_str(), "w");
  // DB_SERVER is present but empty, and must give an empty host rather than the default localhost.
  std::fputs("[SECURITY]\nDB_SERVER=\n", f);
  std::fclose(f);
  dm_.LoadConfig(ini, {});
  ShowServerInfo(dm_, {});
  // Index 12 is the value written on row 2, as the sequence in the first test shows.
  EXPECT_EQ(screen_->ops[12], "write sa@/localhost");
}

TEST_F(StartScreenTest, UnreachableDatabaseStopsAfterRowTwo) {
  ServerSteps steps = FakeDatabase("x", "y");
  steps.CountText = [](TPelmoDM&, std::string_view) -> std::string {
    throw Error("Can't connect to MySQL");
  };
  EXPECT_THROW(ShowServerInfo(dm_, steps), Error);
  // The row-3 label colour was set before the count failed, so the last call is colour 10 and the
  // cursor is still at 1,3.
  EXPECT_EQ(screen_->ops.back(), "color 10");
  EXPECT_EQ(screen_->cursor, (CursorPosition{1, 3}));
}

// RunServer sets the calling thread's priority, so each run gets a thread of its own.
void RunOnThread(const ServerProcess& process, std::exception_ptr* failure) {
  // The lambda captures by reference; joining before returning keeps process and failure alive for
  // it.
  std::thread t([&] {
    try {
      RunServer(process);
    } catch (...) {
      *failure = std::current_exception();
    }
  });
  t.join();
}

class RunServerTest : public ::testing::Test {
 protected:
  // The config path does not exist, so LoadConfig uses defaults, and make_console hands RunServer
  // the recording.
  ServerProcess Process(std::istream& input) {
    ServerProcess p;
    p.input = &input;
    p.config_path = "/nonexistent/QYX-WIN32.INI";
    p.make_console = [this] { return screen_; };
    return p;
  }
  std::shared_ptr<RecordingScreen> screen_ = std::make_shared<RecordingScreen>();
};

TEST_F(RunServerTest, FirstEnterStopsDeliveryBeforeReleasing) {
  std::istringstream input("typed text is ignored\nsecond line\n");
  ServerProcess p = Process(input);
  bool console_alive_at_stop = false, module_alive_at_stop = false;
  std::size_t ops_at_stop = 0;
  p.steps.StartServer = [&](TPelmoDM& dm) {
    // Replaces the module's stop with a probe that records the state at the moment delivery stops.
    dm.StopService = [&](std::chrono::steady_clock::time_point) {
      console_alive_at_stop = Console() == screen_;
      module_alive_at_stop = PelmoDM == &dm;
      ops_at_stop = screen_->ops.size();
      return true;
    };
  };
  std::exception_ptr failure;
  RunOnThread(p, &failure);
  EXPECT_FALSE(failure);
  EXPECT_TRUE(console_alive_at_stop);
  EXPECT_TRUE(module_alive_at_stop);
  // "Keld Started" in the colour the start screen left, then bright white after the stop.
  ASSERT_EQ(ops_at_stop + 1, screen_->ops.size());
  EXPECT_EQ(screen_->ops[ops_at_stop - 2], "goto 1,12");
  EXPECT_EQ(screen_->ops[ops_at_stop - 1], "write Keld Started");
  EXPECT_EQ(screen_->ops.back(), "color 15");
  EXPECT_EQ(PelmoDM, nullptr);
  EXPECT_NE(Console(), screen_);
  std::string rest;
  std::getline(input, rest);
  EXPECT_EQ(rest, "second line");  // only one line was taken
}

TEST_F(RunServerTest, ThreadsThatDoNotStopKeepTheModuleAlive) {
  std::istringstream input("");  // end of input counts as Enter
  ServerProcess p = Process(input);
  // The fake stop returns false whatever deadline it receives.
  p.stop_bound = std::chrono::milliseconds(1);
  p.steps.StartServer = [](TPelmoDM& dm) {
    dm.StopService = [](std::chrono::steady_clock::time_point) { return false; };
  };
  std::exception_ptr failure;
  RunOnThread(p, &failure);
  EXPECT_FALSE(failure);
  // Still set, because the module was left alive; the test frees it so the next test starts with
  // PelmoDM null.
  ASSERT_NE(PelmoDM, nullptr);
  EXPECT_NE(Console(), screen_);  // the console is safe to release: late writes are ignored
  delete PelmoDM;
  PelmoDM = nullptr;
}

TEST_F(RunServerTest, StartFailureCleansUpThenPassesThrough) {
  std::istringstream input("\n");
  ServerProcess p = Process(input);
  // ShowServerInfo fails at the first count, before StartServer could run.
  p.steps.CountText = [](TPelmoDM&, std::string_view) -> std::string { throw Error("db down"); };
  bool started = false;
  p.steps.StartServer = [&](TPelmoDM&) { started = true; };
  std::exception_ptr failure;
  RunOnThread(p, &failure);
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), Error);
  EXPECT_FALSE(started);
  // The clean-up still sets bright white (15) after the failure.
  EXPECT_EQ(screen_->ops.back(), "color 15");
  EXPECT_EQ(PelmoDM, nullptr);
  std::string line;
  EXPECT_TRUE(std::getline(input, line));  // the Enter is left for the second wait
}

}  // namespace
}  // namespace tolva
