#ifndef TOLVA_HOST_SERVICE_WIRING_H_
#define TOLVA_HOST_SERVICE_WIRING_H_

namespace tolva {

class TPelmoDM;

// The service start as the host runs it: StartServer on the module with its record session
// and the hospital facts that the start screen loaded.
void StartServerOnModule(TPelmoDM& dm);

}  // namespace tolva

#endif  // TOLVA_HOST_SERVICE_WIRING_H_
