#include "host/server_steps.h"

#include "host/service_wiring.h"
#include "service/hospital_facts.h"
#include "service/pelmo_dm.h"
#include "service/query_helpers.h"
#include "base/error.h"

namespace tolva {

// Each field is bound to the service routine of the same name, on the module's record
// database.
ServerSteps ServiceSteps() {
  ServerSteps steps;
  steps.CountText = [](TPelmoDM& dm, std::string_view statement) {
    return VariantText(GetSqlData(dm.MyConnection1(), statement));
  };
  steps.GetSysVar = [](TPelmoDM& dm, std::string_view name) {
    return GetSysVar(dm.MyConnection1(), name);
  };
  steps.LoadHospitalInfo = [](TPelmoDM& dm) { LoadHospitalInfo(dm.MyConnection1()); };
  steps.HospitalCode = [] { return HospitalCode(); };
  steps.StartServer = StartServerOnModule;
  return steps;
}

}  // namespace tolva
