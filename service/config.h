#ifndef TOLVA_SERVICE_CONFIG_H_
#define TOLVA_SERVICE_CONFIG_H_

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
inline constexpr std::string_view kLogTarget = "file:/var/tmp/tolva-keld.log";
}  // namespace config_default

// The system directory: the WINDIR environment variable when it is set and not empty,
// else "/etc". Never fails.
std::string GetWindowsDir();

// GetWindowsDir() + "/" + kConfigFileName.
std::string ConfigFilePath();

// Reads the file at `path` (missing or unreadable: every default holds; nothing is
// reported) and then the command-line arguments (those after the program name): a first
// argument that is not empty replaces RemoteDataUrl, a second that is not empty replaces
// RemoteDataPort. PASSWORD is decrypted with PASSWORD_PHRASE. Section and key names are
// case-insensitive and the first occurrence of a key counts. Lines longer than 200
// characters are cut there.
// Throws PasswordError when the crypto library lacks IDEA or SHA-1.
ServerConfig ReadConfig(const std::string& path, std::span<const std::string> arguments);

}  // namespace tolva

#endif  // TOLVA_SERVICE_CONFIG_H_
