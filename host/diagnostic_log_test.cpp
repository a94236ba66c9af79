/*
 * Tests MakeMainLogger against real sinks: a table of targets that must give no logger, log files
 * in a per-process temporary folder, and a loopback listener standing in for a log viewer.
 * LogFileTest sets umask 022, so any owner-only mode seen on a created file or folder comes from
 * the logger. Each test makes its own logger and then reads the file or socket directly. The
 * control-byte test instead goes through log::Install and log::Message, the path the program's own
 * entries take. The process umask and HOME are changed only for the length of a test and are put
 * back.
 */
#include "host/diagnostic_log.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spdlog/logger.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "base/log.h"
#include "host/app_util.h"

namespace tolva {
namespace {

// A listening socket on a free loopback port.
struct Listener {
  // Created in the member initializer so that the constructor body can bind it; the destructor
  // closes it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  Listener() {
    // Zeroed, so sin_port is 0 and bind takes any free port; getsockname below reads back which
    // one was chosen.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

TEST(DiagnosticLog, TargetsThatGiveNoLog) {
  // The temporary Listener is destroyed at the end of this statement, so the tcp target built from
  // this port fails at connect.
  const int closed_port = Listener().port;  // closed again at once: refused
  const std::string targets[] = {
      "",
      "none",
      "file:",
      "file:/dev/null",                           // a device, possibly the console
      "file:" + ProgramLogFileName(),             // the file deleted at start
      "file:" + ProgramFileName() + "/keld.log",  // under a regular file: cannot be made
      "tcp:127.0.0.1",
      "tcp::4228",
      "tcp:127.0.0.1:99999",
      "tcp:127.0.0.1:42x",
      "tcp:127.0.0.1:" + std::to_string(closed_port),
      "TCP()",
  };
  // Each target is printed on failure, so a target that unexpectedly gives a logger is named.
  for (const auto& t : targets) EXPECT_EQ(MakeMainLogger(t, "tolva-keld"), nullptr) << t;
  // Asking for the program's own log file must not create it as a side effect.
  EXPECT_FALSE(std::filesystem::exists(ProgramLogFileName()));
  // A good target in the same process shows that the nullptr results come from the targets
  // themselves.
  EXPECT_NE(MakeMainLogger("stderr", "tolva-keld"), nullptr);
}

namespace fs = std::filesystem;

// Reads the whole file; a file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Drops any bits outside perms::mask, so the result compares directly with perms values.
fs::perms Mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

// A private folder for one test's log files, removed again; the umask is 022 meanwhile, the
// usual one that would leave new files readable by everybody.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named by process ID, and removed first in case an earlier run with the same ID left it
    // behind.
    dir_ = fs::path(::testing::TempDir()) / ("keld-diag-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // umask returns the old mask, which TearDown restores. Under 022 alone, new files would get
    // 644 and folders 755.
    saved_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(saved_umask_);
    fs::remove_all(dir_);
  }

  fs::path dir_;
  mode_t saved_umask_ = 0;
};

TEST_F(LogFileTest, EntriesAreAppendedAtOnceToAFileForItsOwnerOnly) {
  // Neither folder exists yet, so the logger must create both, and each is checked for mode 700
  // below.
  const fs::path path = dir_ / "state" / "keld" / "tolva-keld.log";
  auto logger = MakeMainLogger("file:" + path.string(), "tolva-keld");
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->name(), "Main");
  logger->info("EnterProcess");
  logger->error("Heartbeat too late");
  // Read while the logger is alive: entries are flushed as written.
  const std::string text = ReadAll(path);
  // The start of an entry varies, so only the part from the app name onward is matched.
  EXPECT_NE(text.find(" tolva-keld [Main] info: EnterProcess\n"), std::string::npos);
  EXPECT_NE(text.find(" tolva-keld [Main] error: Heartbeat too late\n"), std::string::npos);
  EXPECT_EQ(Mode(path), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Mode(dir_ / "state" / "keld"), fs::perms::owner_all);
  EXPECT_EQ(Mode(dir_ / "state"), fs::perms::owner_all);
}

TEST_F(LogFileTest, AnExistingFileKeepsItsModeAndContent) {
  fs::create_directories(dir_);
  const fs::path path = dir_ / "kept.log";
  // Written before the logger opens the file; the logger must append rather than truncate.
  std::ofstream(path) << "earlier\n";
  // 640 is a mode the logger would not choose itself, so finding it afterwards shows the existing
  // mode was left alone.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto logger = MakeMainLogger("file:" + path.string(), "tolva-keld");
  ASSERT_NE(logger, nullptr);
  logger->info("later");
  EXPECT_TRUE(ReadAll(path).starts_with("earlier\n"));
  EXPECT_EQ(Mode(path), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(LogFileTest, TildeIsTheHomeFolder) {
  // HOME points at dir_ only during the MakeMainLogger call, so the file landing under dir_ shows
  // the tilde is resolved in that call.
  const char* old = std::getenv("HOME");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("HOME", dir_.c_str(), 1);
  auto logger = MakeMainLogger("file:~/logs/keld.log", "tolva-keld");
  // A HOME that was unset before is unset again rather than set to an empty string.
  old != nullptr ? ::setenv("HOME", saved.c_str(), 1) : ::unsetenv("HOME");
  ASSERT_NE(logger, nullptr);
  logger->info("at home");
  EXPECT_NE(ReadAll(dir_ / "logs" / "keld.log").find("at home"), std::string::npos);
}

TEST_F(LogFileTest, AFullFileIsRotatedAndOnlyTheNewestFilesAreKept) {
  const fs::path path = dir_ / "keld.log";
  // max_bytes 250 and max_files 2: the live file plus keld.1.log and keld.2.log at most.
  auto logger = MakeMainLogger("file:" + path.string(), "tolva-keld", {250, 2});
  ASSERT_NE(logger, nullptr);
  // 40 x's plus the prefix make about 100 bytes, so a third entry would pass 250 and a rotation
  // comes every two entries.
  for (int i = 0; i < 20; ++i) logger->info("entry {:02} {}", i, std::string(40, 'x'));
  logger->flush();

  // About 100 bytes an entry: two to a file, so the last six entries are left.
  const fs::path kept[] = {path, dir_ / "keld.1.log", dir_ / "keld.2.log"};
  // The twenty entries make ten pairs: 18 and 19 are in keld.log, 16 and 17 in keld.1.log, 14 and
  // 15 in keld.2.log; the odd entry of each pair is looked for.
  const char* newest[] = {"entry 19", "entry 17", "entry 15"};
  for (std::size_t i = 0; i < std::size(kept); ++i) {
    SCOPED_TRACE(kept[i].string());
    ASSERT_TRUE(fs::exists(kept[i]));
    EXPECT_LE(fs::file_size(kept[i]), 250u);
    EXPECT_NE(ReadAll(kept[i]).find(newest[i]), std::string::npos);
    EXPECT_EQ(Mode(kept[i]), fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_FALSE(fs::exists(dir_ / "keld.3.log"));
  // Exactly three files: older rotations are deleted rather than left under other names.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(LogFileTest, APeersControlBytesCannotForgeEntries) {
  const fs::path path = dir_ / "keld.log";
  // Installed as the log session, so the entry takes the path that log::Message uses rather than a
  // direct logger call.
  log::Install(MakeMainLogger("file:" + path.string(), "tolva-keld"));
  // A requester ID that ends the entry, clears the reader's screen and starts a false one.
  log::Message(
      "TPelmoDM:WexmorEvent:EMR-REQUEST-CID:3100000000250:peer\x1b[2J\r\n"
      "2024-01-01 00:00:00.000 tolva-keld [Main] error: forged");
  log::Install(nullptr);
  const std::string text = ReadAll(path);
  // A single newline means the embedded \r\n did not begin a second entry.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(text.find_first_of("\x1b\r"), std::string::npos) << text;
  // Each control byte shows as ?, so the text after it stays inside the info entry instead of
  // standing as an error entry of its own.
  EXPECT_NE(text.find("[Main] info: TPelmoDM:WexmorEvent:EMR-REQUEST-CID:3100000000250:peer?[2J??"
                      "2024-01-01"),
            std::string::npos)
      << text;
}

TEST(DiagnosticLog, ViewerReceivesEntriesAndItsLossIsSilent) {
  Listener viewer;
  auto logger = MakeMainLogger("tcp:127.0.0.1:" + std::to_string(viewer.port), "keld");
  ASSERT_NE(logger, nullptr);
  // MakeMainLogger has already returned with a connection, so that connection is queued on the
  // listener and accept returns it.
  const int conn = ::accept(viewer.fd, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  logger->info("PING from peer");
  char buf[256] = {};
  const ssize_t n = ::recv(conn, buf, sizeof buf - 1, 0);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buf, static_cast<std::size_t>(n)).find("[Main] info: PING from peer\n"),
            std::string::npos);
  ::close(conn);
  // Many writes follow the close so that later ones meet the closed connection; the test passes
  // only if none of them throws or ends the process.
  for (int i = 0; i < 100; ++i) logger->info("after the viewer left");  // no throw, no signal
}

}  // namespace
}  // namespace tolva
