/*
 * Drives ReadConfig through temporary INI files and argument lists and checks each field of the
 * resulting ServerConfig. The checks cover file keys and their defaults, command-line overrides,
 * the broker, log and timeout settings with their ranges, and where ConfigFilePath looks. Each
 * test writes its file into a per-process temporary directory that the fixture creates and
 * removes. Passwords are written with EncryptText so that ReadConfig's decryption is exercised.
 */
#include "service/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "service/password.h"

namespace tolva {
namespace {

namespace fs = std::filesystem;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the directory name keeps test processes that run at once from sharing one
    // file.
    dir_ = fs::temp_directory_path() / ("tolva-config-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the file when there is text for it; returns its path either way.
  std::string File(const std::optional<std::string>& text) {
    const fs::path path = dir_ / "QYX-WIN32.INI";
    // Removing first makes a nullopt case see no file even after an earlier case wrote one.
    fs::remove(path);
    // An empty optional string still creates an empty file, which differs from nullopt: "empty
    // file" versus "no file".
    if (text) std::ofstream(path) << *text;
    return path.string();
  }

  fs::path dir_;
};

struct Expected {
  std::string host, database, user, password, protocol, url, port;
};

// The values ReadConfig gives when no key is set: DB_NAME defaults to the same text as DB_SERVER,
// and the password is empty.
const Expected kDefaults{"localhost", "localhost", "sa", "", "mysql-4.1", "127.0.0.1", "80"};

TEST_F(ConfigTest, FileKeysAndCommandLine) {
  // PASSWORD holds ciphertext made with the default phrase, so the decrypted Connection.Password
  // must read back "s3cret".
  const std::string full = "[SECURITY]\nDB_SERVER=db.local\nDB_NAME=hos\nUSERNAME=keld\nPASSWORD=" +
                           EncryptText("s3cret", kDefaultPasswordPhrase) +
                           "\nDB_TYPE=mysql-5\nDW_URL=dw.local\nDW_Port=8080\n";
  const Expected from_file{"db.local", "hos", "keld", "s3cret", "mysql-5", "dw.local", "8080"};
  struct Case {
    const char* name;
    std::optional<std::string> ini;
    std::vector<std::string> args;
    Expected want;
  };
  // "key present and empty" shows that an empty value replaces the default instead of falling
  // back; "empty first argument" shows that the second argument applies on its own.
  const Case cases[] = {
      {"no file", std::nullopt, {}, kDefaults},
      {"empty file", "", {}, kDefaults},
      {"every key", full, {}, from_file},
      {"keys missing",
       "[SECURITY]\nDB_NAME=hos\n",
       {},
       {"localhost", "hos", "sa", "", "mysql-4.1", "127.0.0.1", "80"}},
      {"key present and empty",
       "[SECURITY]\nDB_SERVER=\nDW_Port=\n",
       {},
       {"", "localhost", "sa", "", "mysql-4.1", "127.0.0.1", ""}},
      {"other section only", "[OTHER]\nDB_SERVER=x\n", {}, kDefaults},
      {"names in other case",
       "[security]\ndb_server=h\ndw_port=81\n",
       {},
       {"h", "localhost", "sa", "", "mysql-4.1", "127.0.0.1", "81"}},
      {"first occurrence counts",
       "[SECURITY]\nDB_SERVER=a\nDB_SERVER=b\n",
       {},
       {"a", "localhost", "sa", "", "mysql-4.1", "127.0.0.1", "80"}},
      {"one argument",
       full,
       {"10.0.0.9"},
       {"db.local", "hos", "keld", "s3cret", "mysql-5", "10.0.0.9", "8080"}},
      {"one argument, no file",
       std::nullopt,
       {"10.0.0.9"},
       {"localhost", "localhost", "sa", "", "mysql-4.1", "10.0.0.9", "80"}},
      {"two arguments",
       full,
       {"10.0.0.9", "9000"},
       {"db.local", "hos", "keld", "s3cret", "mysql-5", "10.0.0.9", "9000"}},
      {"empty first argument",
       full,
       {"", "9000"},
       {"db.local", "hos", "keld", "s3cret", "mysql-5", "dw.local", "9000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ServerConfig got = ReadConfig(File(c.ini), c.args);
    const Expected& w = c.want;
    EXPECT_EQ(got.Connection.HostName, w.host);
    EXPECT_EQ(got.Connection.Database, w.database);
    EXPECT_EQ(got.Connection.User, w.user);
    EXPECT_EQ(got.Connection.Password, w.password);
    EXPECT_EQ(got.Connection.Protocol, w.protocol);
    // Properties never come from the file; every case expects the same two entries in the same
    // order.
    EXPECT_EQ(got.Connection.Properties,
              (std::vector<std::string>{"mysql_codepage=tis620", "oidasblob=true"}));
    EXPECT_EQ(got.RemoteDataUrl, w.url);
    EXPECT_EQ(got.RemoteDataPort, w.port);
  }
}

TEST_F(ConfigTest, SettingsThatReplaceBuiltInValues) {
  const ServerConfig defaults = ReadConfig(File(std::nullopt), {});
  EXPECT_EQ(defaults.BrokerHost, "127.0.0.1");
  EXPECT_EQ(defaults.BrokerLogin, "pel");
  EXPECT_EQ(defaults.BrokerFallbackLogin, "amber");
  EXPECT_EQ(defaults.PasswordPhrase, "Quill rides past dark elm");
  EXPECT_EQ(defaults.LogTarget, "file:~/.local/state/tolva-keld/tolva-keld.log");
  EXPECT_EQ(defaults.LogMaxBytes, 50u << 20);
  EXPECT_EQ(defaults.LogMaxFiles, 5u);

  // Setting PASSWORD_PHRASE changes the key, so PASSWORD is encrypted with that same phrase;
  // "BROKER_FALLBACK_LOGIN=" shows that an empty value is kept.
  const ServerConfig set =
      ReadConfig(File("[SECURITY]\nBROKER_HOST=mq.local\nBROKER_LOGIN=svc\nBROKER_FALLBACK_LOGIN=\n"
                      "PASSWORD_PHRASE=Other words here\nLOG_TARGET=stderr\nPASSWORD=" +
                      EncryptText("pw", "Other words here") + "\n"),
                 {});
  EXPECT_EQ(set.BrokerHost, "mq.local");
  EXPECT_EQ(set.BrokerLogin, "svc");
  EXPECT_EQ(set.BrokerFallbackLogin, "");
  EXPECT_EQ(set.LogTarget, "stderr");
  EXPECT_EQ(set.Connection.Password, "pw");  // decrypted with the configured phrase
}

TEST_F(ConfigTest, LongValuesAreReadWhole) {
  std::string password;
  // 100 printable bytes cycling through 90 characters from '!', so the ciphertext is long and
  // varied.
  for (int i = 0; i < 100; ++i) password += static_cast<char>('!' + i % 90);
  const std::string database(250, 'd');
  const ServerConfig c = ReadConfig(File("[SECURITY]\nDB_NAME=" + database + "\nPASSWORD=" +
                                         EncryptText(password, kDefaultPasswordPhrase) + "\n"),
                                    {});
  EXPECT_EQ(c.Connection.Database, database);
  EXPECT_EQ(c.Connection.Password, password);
}

TEST_F(ConfigTest, LogLimits) {
  constexpr std::uint64_t kBytes = config_default::kLogMaxBytes;
  constexpr std::uint32_t kFiles = config_default::kLogMaxFiles;
  struct Case {
    std::optional<std::string> size, files;  // nullopt: key missing
    std::uint64_t bytes;
    std::uint32_t count;
  };
  // "64K" is 64 × 2^10 = 65536. "1024G" is exactly the 2^40 limit and is accepted, while "1025G"
  // exceeds it. "0" bytes is rejected but "0" files is allowed. "5 M" fails because the inner
  // blank reaches from_chars, while "2 " is trimmed by the reader.
  const Case cases[] = {
      {std::nullopt, std::nullopt, kBytes, kFiles},
      {"1", "0", 1, 0},
      {"64K", "3", 64u << 10, 3},
      {"2m", "1000", 2u << 20, 1000},
      {"1024G", "7", std::uint64_t{1} << 40, 7},
      {"1025G", "1001", kBytes, kFiles},  // past the limits
      {"0", "-1", kBytes, kFiles},
      {"12X", "x", kBytes, kFiles},
      {"M", "", kBytes, kFiles},
      {"5 M", "2 ", kBytes, 2},  // blanks around a value do not count, inside they do
  };
  for (const Case& c : cases) {
    std::string ini = "[SECURITY]\n";
    if (c.size) ini += "LOG_MAX_SIZE=" + *c.size + "\n";
    if (c.files) ini += "LOG_MAX_FILES=" + *c.files + "\n";
    const ServerConfig got = ReadConfig(File(ini), {});
    EXPECT_EQ(got.LogMaxBytes, c.bytes) << c.size.value_or("-");
    EXPECT_EQ(got.LogMaxFiles, c.count) << c.files.value_or("-");
  }
}

TEST_F(ConfigTest, BrokerCountsTakeWholeNumbersFromOneToAThousand) {
  const ServerConfig defaults = ReadConfig(File(std::nullopt), {});
  EXPECT_EQ(defaults.BrokerSendAttempts, 3);
  EXPECT_EQ(defaults.BrokerMaxSendThreads, 16);
  struct Case {
    std::string value;
    int expected;  // for BROKER_SEND_ATTEMPTS, whose default is 3
  };
  // "0" and "1001" lie outside 1..1000, "-2" and "4x" are no whole number, and "" is present but
  // empty; each keeps the default 3, while MAX_SEND_THREADS=2 shows the other key is read on its
  // own.
  for (const Case& c : {Case{"5", 5}, Case{"1000", 1000}, Case{"0", 3}, Case{"1001", 3},
                        Case{"-2", 3}, Case{"", 3}, Case{"4x", 3}}) {
    const ServerConfig got = ReadConfig(
        File("[SECURITY]\nBROKER_SEND_ATTEMPTS=" + c.value + "\nBROKER_MAX_SEND_THREADS=2\n"), {});
    EXPECT_EQ(got.BrokerSendAttempts, c.expected) << c.value;
    EXPECT_EQ(got.BrokerMaxSendThreads, 2);
  }
}

TEST_F(ConfigTest, StatementTimeoutIsWholeSecondsUpToADayAndZeroForNone) {
  EXPECT_EQ(ReadConfig(File(std::nullopt), {}).DbStatementTimeout, 60u);
  struct Case {
    std::string value;
    std::uint32_t expected;
  };
  // Zero is accepted here, meaning no limit, unlike the broker counts; "1.5" stops at the dot, so
  // the whole text is not consumed and the default holds.
  for (const Case& c : {Case{"5", 5}, Case{"0", 0}, Case{"86400", 86400}, Case{"86401", 60},
                        Case{"-1", 60}, Case{"", 60}, Case{"1.5", 60}}) {
    const ServerConfig got = ReadConfig(File("[SECURITY]\nDB_STATEMENT_TIMEOUT=" + c.value + "\n"), {});
    EXPECT_EQ(got.DbStatementTimeout, c.expected) << c.value;
  }
}

TEST_F(ConfigTest, FileLivesInTheSystemDirectory) {
  // WINDIR is saved and set back at the end; an originally unset WINDIR stays unset because the
  // last step unsets it.
  const char* old = std::getenv("WINDIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("WINDIR", "/srv/keld", 1);
  EXPECT_EQ(ConfigFilePath(), "/srv/keld/QYX-WIN32.INI");
  ::setenv("WINDIR", "/", 1);
  EXPECT_EQ(ConfigFilePath(), "/QYX-WIN32.INI");
  ::setenv("WINDIR", "", 1);
  EXPECT_EQ(GetWindowsDir(), "/etc");
  ::unsetenv("WINDIR");
  EXPECT_EQ(ConfigFilePath(), "/etc/QYX-WIN32.INI");
  if (saved) ::setenv("WINDIR", saved->c_str(), 1);
}

}  // namespace
}  // namespace tolva
