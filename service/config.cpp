#include "service/config.h"

#include <charconv>
#include <cstdlib>
#include <optional>

#include "bus/bus_settings.h"
#include "service/config_file.h"
#include "service/password.h"

namespace tolva {
namespace {

std::string Get(const ConfigSection& ini, std::string_view key, std::string_view fallback) {
  return ini.Value(key).value_or(std::string(fallback));
}

// A whole number of bytes, or of KiB, MiB or GiB with the suffix K, M or G (either case),
// within 1..kLogMaxBytesLimit; nullopt for anything else.
std::optional<std::uint64_t> ParseLogSize(std::string_view text) {
  constexpr std::string_view kSuffixes = "KMG";  // 2^10, 2^20, 2^30
  std::uint64_t unit = 1;
  const char last = text.empty() ? '\0' : static_cast<char>(text.back() & ~0x20);  // upper case
  if (const std::size_t i = kSuffixes.find(last); i != std::string_view::npos) {
    unit = std::uint64_t{1} << (10 * (i + 1));
    text.remove_suffix(1);
  }
  std::uint64_t count = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (text.empty() || err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (count == 0 || count > kLogMaxBytesLimit / unit) return std::nullopt;
  return count * unit;
}

// A whole number within [least, most]; nullopt for anything else.
std::optional<std::uint32_t> ParseCount(std::string_view text, std::uint32_t least,
                                        std::uint32_t most) {
  std::uint32_t count = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (text.empty() || err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (count < least || count > most) return std::nullopt;
  return count;
}

// A count of the broker settings: a whole number from 1 to 1000, else the default.
int GetCount(const ConfigSection& ini, std::string_view key, int fallback) {
  constexpr std::uint32_t kMostCount = 1000;
  const auto count = ParseCount(Get(ini, key, ""), 1, kMostCount);
  return count ? static_cast<int>(*count) : fallback;
}

}  // namespace

std::string GetWindowsDir() {
  const char* dir = std::getenv("WINDIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/etc");
}

std::string ConfigFilePath() {
  std::string dir = GetWindowsDir();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + std::string(kConfigFileName);
}

ServerConfig ReadConfig(const std::string& path, std::span<const std::string> arguments) {
  namespace d = config_default;
  // A missing file leaves every default; a line that is no key, section or comment is
  // skipped.
  const ConfigSection v = ConfigSection::ReadFile(path, kConfigSection);
  ServerConfig c;
  c.Connection.HostName = Get(v, "DB_SERVER", d::kDbServer);
  c.Connection.Database = Get(v, "DB_NAME", d::kDbName);
  c.Connection.User = Get(v, "USERNAME", d::kUserName);
  c.PasswordPhrase = Get(v, "PASSWORD_PHRASE", kDefaultPasswordPhrase);
  c.Connection.Password = DecryptText(Get(v, "PASSWORD", d::kPassword), c.PasswordPhrase);
  c.Connection.Protocol = Get(v, "DB_TYPE", d::kDbType);
  c.Connection.Properties.assign(std::begin(kConnectionProperties),
                                 std::end(kConnectionProperties));
  c.RemoteDataUrl = Get(v, "DW_URL", d::kDwUrl);
  c.RemoteDataPort = Get(v, "DW_Port", d::kDwPort);
  c.BrokerHost = Get(v, "BROKER_HOST", d::kBrokerHost);
  c.BrokerLogin = Get(v, "BROKER_LOGIN", d::kBrokerLogin);
  c.BrokerFallbackLogin = Get(v, "BROKER_FALLBACK_LOGIN", d::kBrokerFallbackLogin);
  c.BrokerSendAttempts = GetCount(v, "BROKER_SEND_ATTEMPTS", bus::kDefaultSendConnectAttempts);
  c.BrokerMaxSendThreads = GetCount(v, "BROKER_MAX_SEND_THREADS", bus::kDefaultMaxSendThreads);
  c.LogTarget = Get(v, "LOG_TARGET", d::kLogTarget);
  c.LogMaxBytes = ParseLogSize(Get(v, "LOG_MAX_SIZE", "")).value_or(d::kLogMaxBytes);
  c.LogMaxFiles =
      ParseCount(Get(v, "LOG_MAX_FILES", ""), 0, kLogMaxFilesLimit).value_or(d::kLogMaxFiles);
  c.DbStatementTimeout = ParseCount(Get(v, "DB_STATEMENT_TIMEOUT", ""), 0, kDbStatementTimeoutLimit)
                             .value_or(d::kDbStatementTimeout);

  // The two arguments are independent: an empty first one keeps the file's address.
  if (arguments.size() >= 1 && !arguments[0].empty()) c.RemoteDataUrl = arguments[0];
  if (arguments.size() >= 2 && !arguments[1].empty()) c.RemoteDataPort = arguments[1];
  return c;
}

}  // namespace tolva
