#include "host/service_wiring.h"

#include <filesystem>
#include <memory>

#include "host/app_util.h"
#include "service/apply_delta.h"
#include "service/data_packet.h"
#include "service/hospital_facts.h"
#include "service/pelmo_dm.h"
#include "service/query_helpers.h"
#include "service/service_start.h"

namespace tolva {
namespace {

std::string ProgramBaseName() {
  return std::filesystem::path(ProgramFileName()).filename().string();
}

}  // namespace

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
  inputs.database = BindServiceDatabase(dm.MyConnection1(), dm);
  inputs.facts.HospitalCode = HospitalCode();
  inputs.facts.HospitalName = HospitalName();
  inputs.facts.ComputerName = ComputerName();
  inputs.facts.AppVersion = AppVersion();
  inputs.facts.ProgramFileName = ProgramBaseName();
  StartServer(dm, std::move(inputs));
}

}  // namespace tolva
