#ifndef TOLVA_HOST_SERVER_STEPS_H_
#define TOLVA_HOST_SERVER_STEPS_H_

#include <functional>
#include <string>
#include <string_view>

namespace tolva {

class TPelmoDM;

// The start-up steps that need the hospital database and the service start. The host calls
// them in the order of the start screen, each on the module RunServer made; each one that
// is unset is skipped with its rows. Every step may throw (an unreachable database, a
// missing table): the start then fails.
struct ServerSteps {
  // The first value of the statement's first row in plain decimal digits, or "" when the
  // statement returns no row.
  std::function<std::string(TPelmoDM& dm, std::string_view statement)> CountText;
  // The value of a system variable (a missing one is created empty).
  std::function<std::string(TPelmoDM& dm, std::string_view name)> GetSysVar;
  // Loads the hospital facts.
  std::function<void(TPelmoDM& dm)> LoadHospitalInfo;
  // The hospital code loaded by LoadHospitalInfo.
  std::function<std::string()> HospitalCode;
  // Starts the service on the module; sets its StopService when it starts threads.
  std::function<void(TPelmoDM&)> StartServer;
};

// The service's own steps, wired in host/server_steps.cpp.
ServerSteps ServiceSteps();

}  // namespace tolva

#endif  // TOLVA_HOST_SERVER_STEPS_H_
