#include "host/server_steps.h"

#include "host/service_wiring.h"
#include "service/hospital_facts.h"
#include "service/pelmo_dm.h"
#include "service/query_helpers.h"
#include "base/error.h"

namespace tolva {
namespace {

// The steps run during the start screen, after RunServer has made the module.
TPelmoDM& Module() {
  if (PelmoDM == nullptr) throw Error("The data module does not exist");
  return *PelmoDM;
}

}  // namespace

// Each field is bound to the service routine of the same name, on the module's record
// database.
ServerSteps ServiceSteps() {
  ServerSteps steps;
  steps.CountText = [](std::string_view statement) {
    TPelmoDM& dm = Module();
    return VariantText(GetSqlData(dm.MyConnection1(), dm.FConnection().Protocol, statement));
  };
  steps.GetSysVar = [](std::string_view name) {
    TPelmoDM& dm = Module();
    return GetSysVar(dm.MyConnection1(), dm.FConnection().Protocol, name);
  };
  steps.LoadHospitalInfo = [] {
    TPelmoDM& dm = Module();
    LoadHospitalInfo(dm.MyConnection1(), dm.FConnection().Protocol);
  };
  steps.HospitalCode = [] { return HospitalCode(); };
  steps.StartServer = StartServerOnModule;
  return steps;
}

}  // namespace tolva
