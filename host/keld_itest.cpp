// Runs the real tolva-keld in a tmux terminal and reads its screen back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drivers/mysql_connection.h"
#include "service/password.h"
#include "service/private_database_testing.h"

namespace tolva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server runs at idle priority, so on a busy machine it may take a while to paint.
constexpr auto kPatience = 30s;

// Runs the command through the shell and returns everything it printed on standard output. A
// command that cannot be started gives an empty string, and the exit status is not looked at.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// A file that does not exist yet reads as empty, which the WaitFor calls on ExitFile take as "not
// ended yet".
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class KeldTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named by process ID, so parallel runs keep separate folders.
    dir_ = fs::temp_directory_path() / ("keld-itest-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // Used as the tmux server name (-L), so kill-server in TearDown ends only this test's session.
    socket_ = "keld-itest-" + std::to_string(::getpid());
  }
  void TearDown() override {
    // Errors are discarded because the tmux server may already be gone.
    Shell("tmux -L " + socket_ + " kill-server 2>/dev/null");
    fs::remove_all(dir_);
  }

  void Start(const std::string& ini) {
    // Written into dir_, which the command below passes to the server as WINDIR.
    std::ofstream(dir_ / "QYX-WIN32.INI") << ini;
    const std::string bin = std::string(TOLVA_BINARY_DIR) + "/host/tolva-keld";
    // After the server ends, its exit status goes to the exit file, and the pane stays open 30
    // seconds more so its last screen can still be captured.
    const std::string cmd = "WINDIR=" + dir_.string() + " " + bin + "; echo $? > " +
                            (dir_ / "exit").string() + "; sleep 30";
    // A detached session 100 cells wide and 30 rows high, large enough for every row the tests
    // read.
    Shell("tmux -L " + socket_ + " new-session -d -x 100 -y 30 '" + cmd + "'");
  }
  // -e keeps the colour escape sequences in the capture, so a test can check which colour comes
  // before a text.
  std::string Screen(bool colours = false) {
    return Shell("tmux -L " + socket_ + " capture-pane -p" + (colours ? " -e" : "") +
                 " 2>/dev/null");
  }
  // rows[n] is the pane row the server addresses as y = n; the leading space of each row is its x
  // = 1.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    std::istringstream in(Screen());
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
  }
  // Polls every 100 ms until done returns true; false means kPatience ran out first.
  bool WaitFor(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Types Enter into pane 0 of the session, as the operator would.
  void Enter() { Shell("tmux -L " + socket_ + " send-keys -t 0 Enter"); }
  fs::path ExitFile() const { return dir_ / "exit"; }

  fs::path dir_;
  std::string socket_;
};

TEST_F(KeldTerminal, AnUnreachableDatabaseShowsTwoRowsAndTheErrorThenEndsAfterOneEnter) {
  // A .invalid name never resolves, so the start fails at the database step after rows 1 and 2 are
  // painted.
  Start("[SECURITY]\nDB_SERVER=db.invalid\nDB_NAME=hos\nUSERNAME=keld\nLOG_TARGET=file:" +
        (dir_ / "keld.log").string() + "\n");
  ASSERT_TRUE(WaitFor([&] { return Screen().find("start failed") != std::string::npos; }))
      << Screen();
  const auto rows = Rows();
  ASSERT_GT(rows.size(), 3u);
  EXPECT_EQ(rows[1], " ===========[ TOLVA Keld Server 3.57.12.19 ]============");
  EXPECT_EQ(rows[2], " Database : keld@db.invalid/hos");
  // The failure text lands on row 3, where the start screen left the cursor when the count failed.
  EXPECT_NE(rows[3].find("tolva-keld: start failed: "), std::string::npos) << rows[3];
  const std::string colours = Screen(true);
  // ANSI 92 and 91 are bright green and bright red, the terminal form of colours 10 and 12 in the
  // start-screen test; 95 is colour 13.
  EXPECT_NE(colours.find("\x1b[92m===========[\x1b[91m TOLVA Keld Server 3.57.12.19 \x1b[92m]"),
            std::string::npos)
      << colours;
  EXPECT_NE(colours.find("Database : \x1b[95mkeld@db.invalid/hos"), std::string::npos);
  // Neither a count nor the started text may appear, so nothing after row 2 was painted.
  EXPECT_EQ(Screen().find("count ="), std::string::npos);
  EXPECT_EQ(Screen().find("Keld Started"), std::string::npos);

  // One Enter is enough: RunServer threw before its own wait, so this Enter goes to the wait in
  // ProgramMain.
  Enter();
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(ExitFile()).empty(); }));
  EXPECT_EQ(ReadFile(ExitFile()), "1\n");
  // The log was set up from LOG_TARGET before the start, so the entry marker is there even though
  // the start failed.
  EXPECT_NE(ReadFile(dir_ / "keld.log").find("[Main] info: EnterProcess"), std::string::npos);
}

TEST_F(KeldTerminal, TheSampleDatabaseFillsRowsThreeToNine) {
  const testing::PrivateDatabase db("keld_screen_");
  const MySqlSettings s = db.Settings();
  MySqlConnection c(s);
  // Sets the channel that the server shows on row 7.
  c.Execute("UPDATE sys_var SET sys_value = 'ward7' WHERE sys_name = 'TOLVA-OSTREL-CHANNEL'");
  // Counts come from the same database the server reads, so the rows are compared with live values
  // rather than fixed numbers.
  const auto count = [&](const std::string& table) {
    MySqlResult r = c.Query("select count(*) from " + table);
    // The first column of the single row as text, or an empty string if no row came back.
    return r.Next() ? std::string(*r.Value(0)) : std::string();
  };
  // The password goes into the INI in encrypted form, made with the default phrase.
  const std::string phrase(kDefaultPasswordPhrase);
  Start("[SECURITY]\nDB_SERVER=" + s.host + "\nDB_NAME=" + s.database + "\nUSERNAME=" + s.user +
        "\nPASSWORD=" + EncryptText(s.password, phrase) +
        "\nLOG_TARGET=file:" + (dir_ / "keld.log").string() + "\n");
  // Row 12 shows "Keld Started" until the echo of the first text the listener receives
  // (the server's own start texts come back on its channel) overwrites it.
  const auto started = [&] {
    const std::string screen = Screen();
    return screen.find("Keld Started") != std::string::npos ||
           screen.find("EMR-SERVER-START:") != std::string::npos;
  };
  ASSERT_TRUE(WaitFor(started)) << Screen();
  const auto rows = Rows();
  ASSERT_GT(rows.size(), 12u);
  EXPECT_EQ(rows[2], " Database : " + s.user + "@" + s.host + "/" + s.database);
  EXPECT_EQ(rows[3], " Patient count = " + count("patient"));
  EXPECT_EQ(rows[4], " Visit count = " + count("ovst"));
  EXPECT_EQ(rows[5], " IPD count = " + count("ipt"));
  EXPECT_EQ(rows[6], " Opitemrece count = " + count("opitemrece"));
  EXPECT_EQ(rows[7], " Keld Channel : ward7");
  EXPECT_EQ(rows[8], "");
  EXPECT_EQ(rows[9], " Hospital code = 10999");
  EXPECT_TRUE(rows[12] == " Keld Started" || rows[12].starts_with("EMR-SERVER-START:10999:"))
      << rows[12];
  EXPECT_NE(Screen(true).find("Keld Channel : \x1b[95mward7"), std::string::npos);

  // The first Enter only stops the service; the process must still be waiting, so no exit file may
  // exist a second later.
  Enter();
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(ExitFile())) << "ended after the first Enter";
  Enter();
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(ExitFile()).empty(); }));
  // 0: the start succeeded.
  EXPECT_EQ(ReadFile(ExitFile()), "0\n");
}

// A password longer than any line the configuration reader once took (200 characters): the
// account is made with it, tolva-password stores it, and the server logs in with the value.
TEST_F(KeldTerminal, AHundredCharacterPasswordMadeByTolvaPasswordLogsIn) {
  const testing::PrivateDatabase db("keld_pw_");
  const std::string channel = "pw" + std::to_string(::getpid());
  MySqlConnection(db.Settings())
      .Execute("UPDATE sys_var SET sys_value = '" + channel +
               "' WHERE sys_name = 'TOLVA-OSTREL-CHANNEL'");
  std::string password;  // quotes, backslashes, ";" and "#" among them
  // i = 0 gives '!', i = 1 gives '(', and i = 14 wraps round to 98 % 94 = 4, giving '%'. Since 7
  // and 94 have no common factor, the first 94 characters are all different printable characters.
  for (int i = 0; i < 100; ++i) password += static_cast<char>('!' + i * 7 % 94);
  const fs::path password_file = dir_ / "password";
  // The trailing newline ends the line, as typing would; the script and tolva-password both read
  // the password from standard input.
  std::ofstream(password_file) << password << "\n";

  // The account may use only the private copy, with the server's rights.
  const std::string account = "keld_pw_" + std::to_string(::getpid());
  const std::string script = std::string(TOLVA_SOURCE_DIR) + "/scripts/mariadb.sh";
  // A nonzero status stops the test before any account exists to drop.
  ASSERT_EQ(std::system(("TOLVA_DB_NAME=" + db.name() + " " + script + " account " + account +
                         " < " + password_file.string())
                            .c_str()),
            0);
  // Drops the account when the test ends, also when a later ASSERT returns early.
  struct DropAccount {
    std::string command;
    ~DropAccount() { (void)std::system(command.c_str()); }
  } drop{script + " drop-account " + account};

  // Prints the stored form of the password on one line.
  std::string stored = Shell(std::string(TOLVA_BINARY_DIR) + "/tools/tolva-password --config " +
                             (dir_ / "none.ini").string() + " < " + password_file.string());
  ASSERT_TRUE(stored.ends_with("\n"));
  stored.pop_back();
  // For this password that is 2 * (32 + 100) = 264 characters. The length follows the password, so
  // nothing was cut.
  ASSERT_EQ(stored.size(), 2 * (32 + password.size()));
  const std::string host = db.Settings().host;
  // The stored value goes into the INI line unchanged, well past 200 characters.
  Start("[SECURITY]\nDB_SERVER=" + host + "\nDB_NAME=" + db.name() + "\nUSERNAME=" + account +
        "\nPASSWORD=" + stored + "\nLOG_TARGET=file:" + (dir_ / "keld.log").string() + "\n");
  // Also waits for "start failed", so a failed login ends the wait at once instead of after
  // kPatience.
  ASSERT_TRUE(WaitFor([&] {
    const std::string screen = Screen();
    return screen.find("Keld Started") != std::string::npos ||
           screen.find("EMR-SERVER-START:") != std::string::npos ||
           screen.find("start failed") != std::string::npos;
  })) << Screen();
  EXPECT_EQ(Screen().find("start failed"), std::string::npos) << Screen();
  const auto rows = Rows();
  ASSERT_GT(rows.size(), 7u);
  EXPECT_EQ(rows[2], " Database : " + account + "@" + host + "/" + db.name());
  EXPECT_TRUE(rows[3].starts_with(" Patient count = ")) << rows[3];
  EXPECT_EQ(rows[7], " Keld Channel : " + channel);

  // The first Enter stops the service and the second ends the process.
  Enter();
  Enter();
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(ExitFile()).empty(); }));
  EXPECT_EQ(ReadFile(ExitFile()), "0\n");
}

}  // namespace
}  // namespace tolva
