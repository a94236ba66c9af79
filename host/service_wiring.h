#ifndef TOLVA_HOST_SERVICE_WIRING_H_
#define TOLVA_HOST_SERVICE_WIRING_H_

#include "drivers/mysql_connection.h"
#include "service/service_context.h"

namespace tolva {

class TPelmoDM;

// The statement helpers bound to `connection` and the module's protocol (its SQL dialect).
// `connection` must outlive every use of the result.
ServiceDatabase BindServiceDatabase(MySqlConnection& connection, const TPelmoDM& dm);

// The service start as the host runs it: StartServer on the module with its record
// database and the hospital facts that the start screen loaded.
void StartServerOnModule(TPelmoDM& dm);

}  // namespace tolva

#endif  // TOLVA_HOST_SERVICE_WIRING_H_
