/*
 * Gathers the service start's inputs (the module's MyConnection1 session, the hospital facts, this
 * machine's and program's details, and ReturnFreedHeapPastBound as the bus-idle hook) and passes
 * them to StartServer.
 */
#include "host/service_wiring.h"

#include <filesystem>
#include <memory>

#include "host/app_util.h"
#include "host/freed_heap.h"
#include "service/hospital_facts.h"
#include "service/pelmo_dm.h"
#include "service/service_start.h"

namespace tolva {
namespace {

// File name without its directory, e.g. /opt/tolva/keld gives keld.
std::string ProgramBaseName() {
  return std::filesystem::path(ProgramFileName()).filename().string();
}

}  // namespace

void StartServerOnModule(TPelmoDM& dm) {
  ServiceStartInputs inputs;
  inputs.database = &dm.MyConnection1();
  inputs.facts.HospitalCode = HospitalCode();
  inputs.facts.HospitalName = HospitalName();
  inputs.facts.ComputerName = ComputerName();
  inputs.facts.AppVersion = AppVersion();
  inputs.facts.ProgramFileName = ProgramBaseName();
  inputs.on_bus_idle = ReturnFreedHeapPastBound;
  StartServer(dm, std::move(inputs));
}

}  // namespace tolva
