#include "service/pelmo_dm.h"

#include <string.h>  // explicit_bzero

#include "base/ascii.h"
#include "drivers/mysql_connection.h"
#include "drivers/mysql_session.h"
#include "drivers/session_identity.h"
#include "service/data_packet.h"

namespace tolva {
namespace {

// The value of property `name` ("name=value" lines); empty when it is missing.
std::string_view PropertyValue(const std::vector<std::string>& properties, std::string_view name) {
  for (const std::string& p : properties) {
    const std::string_view line(p);
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '=') {
      return line.substr(name.size() + 1);
    }
  }
  return {};
}

}  // namespace

TPelmoDM* PelmoDM = nullptr;

MySqlSettings SessionSettings(const ServerConfig& config, bool serial) {
  const ConnectionSettings& connection = config.Connection;
  MySqlSettings s;
  s.statement_timeout_s = config.DbStatementTimeout;
  s.host = connection.HostName;
  s.database = connection.Database;
  s.user = connection.User;
  s.password = connection.Password;
  s.app_name = GetProgramFileName();
  s.protocol = connection.Protocol;
  if (serial) {
    s.identify_on_connect = true;
    std::string_view codepage =
        TrimControlsAndSpaces(PropertyValue(connection.Properties, "codepage"));
    if (codepage.empty()) {
      codepage = TrimControlsAndSpaces(PropertyValue(connection.Properties, "mysql_codepage"));
    }
    s.client_codepage = std::string(codepage);
  }
  return s;
}

TPelmoDM::TPelmoDM() { DataModuleCreate(); }

TPelmoDM::~TPelmoDM() { DataModuleDestroy(); }

// The connection settings start empty and take their values from LoadConfig; units that
// add parts to the module create them here.
void TPelmoDM::DataModuleCreate() {
  config_ = ServerConfig{};
  MakeConnections();
}

// Settings of a session cannot change, so a new configuration gets new (closed) sessions.
void TPelmoDM::MakeConnections() {
  my_session_.reset();
  serial_session_.reset();
  my_connection_ = std::make_unique<MySqlConnection>(SessionSettings(config_, false));
  my_session_ = std::make_unique<MySqlSession>(*my_connection_, DBLock());
  serial_connection_ = std::make_unique<MySqlConnection>(SessionSettings(config_, true));
  serial_session_ = std::make_unique<MySqlSession>(*serial_connection_, serial_lock_);
}

DbSession& TPelmoDM::MyConnection1() { return *my_session_; }

DbSession& TPelmoDM::SerialConnection() { return *serial_session_; }

// The plain database password must not outlive the module in freed memory.
void TPelmoDM::DataModuleDestroy() {
  {
    MutexLock lock(remote_data_lock_);
    remote_data_.reset();
  }
  serial_session_.reset();
  serial_connection_.reset();
  my_session_.reset();
  my_connection_.reset();
  std::string& password = config_.Connection.Password;
  explicit_bzero(password.data(), password.size());
  password.clear();
}

void TPelmoDM::LoadConfig(std::span<const std::string> arguments) {
  LoadConfig(ConfigFilePath(), arguments);
}

void TPelmoDM::LoadConfig(const std::string& path, std::span<const std::string> arguments) {
  config_ = ReadConfig(path, arguments);
  MakeConnections();
}

}  // namespace tolva
