#include "service/config.h"

#include <INIReader.h>

#include <charconv>
#include <cstdlib>

#include "bus/bus_settings.h"
#include "service/password.h"

namespace tolva {
namespace {

// The value of a key of the section, or the fallback when the key is missing. The reader
// joins repeated keys and continuation lines with line feeds; only the first line counts,
// as with the profile reader the file format comes from.
std::string Get(const INIReader& ini, std::string_view key, std::string_view fallback) {
  const std::string section(kConfigSection);
  const std::string name(key);
  if (!ini.HasValue(section, name)) return std::string(fallback);
  std::string value = ini.Get(section, name, "");
  return value.substr(0, value.find('\n'));
}

// A count of the broker settings: a whole number from 1 to 1000, else the default.
int GetCount(const INIReader& ini, std::string_view key, int fallback) {
  constexpr int kMostCount = 1000;
  const std::string text = Get(ini, key, "");
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kMostCount) {
    return fallback;
  }
  return value;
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
  // A missing file leaves every default; a line with a syntax error is skipped.
  const INIReader v(path);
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

  // The two arguments are independent: an empty first one keeps the file's address.
  if (arguments.size() >= 1 && !arguments[0].empty()) c.RemoteDataUrl = arguments[0];
  if (arguments.size() >= 2 && !arguments[1].empty()) c.RemoteDataPort = arguments[1];
  return c;
}

}  // namespace tolva
