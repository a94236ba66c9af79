#ifndef TOLVA_SERVICE_CONFIG_H_
#define TOLVA_SERVICE_CONFIG_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

// The configuration file: "QYX-WIN32.INI" in the system directory, section "SECURITY".
// Nothing is ever written back to it.
inline constexpr std::string_view kConfigFileName = "QYX-WIN32.INI";
inline constexpr std::string_view kConfigSection = "SECURITY";

// Properties every database connection is given, in this order.
inline constexpr std::string_view kConnectionProperties[] = {"mysql_codepage=tis620",
                                                             "oidasblob=true"};

// What the configured database connection holds. Its Protocol selects the SQL dialect.
struct ConnectionSettings {
  std::string HostName;
  std::string Database;
  std::string User;
  std::string Password;  // plain text: never log or show it
  std::string Protocol;
  std::vector<std::string> Properties;
};

// Everything read from the configuration file and the command line.
struct ServerConfig {
  ConnectionSettings Connection;  // DB_SERVER, DB_NAME, USERNAME, PASSWORD, DB_TYPE
  std::string RemoteDataUrl;      // DW_URL, or command-line argument 1
  std::string RemoteDataPort;     // DW_Port, or command-line argument 2
  // Settings that replace values the program once had built in; each defaults to that value.
  std::string BrokerHost;           // BROKER_HOST: host of the STOMP broker
  std::string BrokerLogin;          // BROKER_LOGIN: user name and password of the broker
  std::string BrokerFallbackLogin;  // BROKER_FALLBACK_LOGIN: used when a login is empty
  int BrokerSendAttempts = 0;       // BROKER_SEND_ATTEMPTS: a send thread's fruitless attempts
  int BrokerMaxSendThreads = 0;     // BROKER_MAX_SEND_THREADS: send threads alive at once
  std::string PasswordPhrase;       // PASSWORD_PHRASE: the key of the stored PASSWORD
  std::string LogTarget;            // LOG_TARGET: where the diagnostic log goes
  // Bounds of a log file (LOG_TARGET "file:..."): the size at which it is rotated
  // (LOG_MAX_SIZE) and how many rotated files are kept beside it (LOG_MAX_FILES).
  std::uint64_t LogMaxBytes = 0;
  std::uint32_t LogMaxFiles = 0;
  // DB_STATEMENT_TIMEOUT: seconds a database statement may go without any answer before it
  // fails (0: no limit). It also bounds how long a stalled statement holds up the server.
  std::uint32_t DbStatementTimeout = 0;
};

// Defaults of the keys; a key that is present with an empty value gives the empty text.
// The two counts of the broker keep their default for any value that is not a whole number
// from 1 to 1000.
namespace config_default {
inline constexpr std::string_view kDbServer = "localhost";
inline constexpr std::string_view kDbName = kDbServer;  // the same text as the host default
inline constexpr std::string_view kUserName = "sa";
inline constexpr std::string_view kPassword = "";
inline constexpr std::string_view kDbType = "mysql-4.1";
inline constexpr std::string_view kDwUrl = "127.0.0.1";
inline constexpr std::string_view kDwPort = "80";
inline constexpr std::string_view kBrokerHost = "127.0.0.1";
inline constexpr std::string_view kBrokerLogin = "pel";
inline constexpr std::string_view kBrokerFallbackLogin = "amber";
// In the private state folder of the user the server runs as ("~" is that user's home).
inline constexpr std::string_view kLogTarget = "file:~/.local/state/tolva-keld/tolva-keld.log";
// About 240 requests' worth of log a file, six files at most: 300 MB of disk.
inline constexpr std::uint64_t kLogMaxBytes = 50u << 20;
inline constexpr std::uint32_t kLogMaxFiles = 5;
inline constexpr std::uint32_t kDbStatementTimeout = 60;
}  // namespace config_default

// The upper bounds LOG_MAX_SIZE and LOG_MAX_FILES accept; a value outside 1..kLogMaxBytesLimit
// bytes or 0..kLogMaxFilesLimit files, or one that is no number, gives the default.
inline constexpr std::uint64_t kLogMaxBytesLimit = std::uint64_t{1} << 40;
inline constexpr std::uint32_t kLogMaxFilesLimit = 1000;
// The largest DB_STATEMENT_TIMEOUT, a day; a value above it, or no number, gives the default.
inline constexpr std::uint32_t kDbStatementTimeoutLimit = 86400;

// The system directory: the WINDIR environment variable when it is set and not empty,
// else "/etc". Never fails.
std::string GetWindowsDir();

// GetWindowsDir() + "/" + kConfigFileName.
std::string ConfigFilePath();

// Reads the file at `path` (missing or unreadable: every default holds; nothing is
// reported) and then the command-line arguments (those after the program name): a first
// argument that is not empty replaces RemoteDataUrl, a second that is not empty replaces
// RemoteDataPort. PASSWORD is decrypted with PASSWORD_PHRASE. The file is read as
// ConfigSection (service/config_file.h) reads it: no line limit, quotes around a value
// removed, section and key names case-insensitive, the first occurrence of a key counts.
// Throws PasswordError when the crypto library lacks IDEA or SHA-1.
ServerConfig ReadConfig(const std::string& path, std::span<const std::string> arguments);

}  // namespace tolva

#endif  // TOLVA_SERVICE_CONFIG_H_
