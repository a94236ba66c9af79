#include "host/service_wiring.h"

#include <filesystem>
#include <memory>
#include <mutex>

#include "host/app_util.h"
#include "service/apply_delta.h"
#include "service/data_packet.h"
#include "service/pelmo_dm.h"
#include "service/query_helpers.h"
#include "service/service_start.h"

namespace tolva {
namespace {

std::string ProgramBaseName() {
  return std::filesystem::path(ProgramFileName()).filename().string();
}

// Deliberately never released: a send thread or handling that a bounded stop left running
// may still reach it at process end.
MySqlConnection& RecordConnection(const TPelmoDM& dm) {
  static std::once_flag once;
  static MySqlConnection* connection = nullptr;
  std::call_once(once, [&] { connection = new MySqlConnection(RecordDatabaseSettings(dm)); });
  return *connection;
}

}  // namespace

MySqlSettings RecordDatabaseSettings(const TPelmoDM& dm) {
  const ConnectionSettings& c = dm.FConnection();
  MySqlSettings s;
  s.host = c.HostName;
  s.database = c.Database;
  s.user = c.User;
  s.password = c.Password;
  s.protocol = c.Protocol;
  s.app_name = ProgramBaseName();
  return s;
}

ServiceDatabase BindServiceDatabase(MySqlConnection& connection, const TPelmoDM& dm) {
  MySqlConnection* db = &connection;
  const std::string type = dm.FConnection().Protocol;
  ServiceDatabase d;
  d.GetDataPacket = [db, type](std::string_view sql) { return GetDataPacket(*db, type, sql); };
  d.GetSqlData = [db, type](std::string_view sql) { return GetSqlData(*db, type, sql); };
  d.GetSqlSubQueryData = [db, type](std::string_view sql) {
    return GetSqlSubQueryData(*db, type, sql);
  };
  d.GetSysVar = [db, type](std::string_view name) { return GetSysVar(*db, type, name); };
  d.ApplyDelta = [db, type](const Variant& delta, std::string_view sql) {
    return ApplyDelta(*db, type, delta, sql);
  };
  return d;
}

void StartServerOnModule(TPelmoDM& dm) {
  ServiceStartInputs inputs;
  inputs.database = BindServiceDatabase(RecordConnection(dm), dm);
  inputs.facts.ProgramFileName = ProgramBaseName();
  StartServer(dm, std::move(inputs));
}

}  // namespace tolva
