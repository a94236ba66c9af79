#ifndef TOLVA_HOST_SERVICE_WIRING_H_
#define TOLVA_HOST_SERVICE_WIRING_H_

#include "drivers/mysql_connection.h"
#include "service/service_context.h"

namespace tolva {

class TPelmoDM;

// The session settings of the module's record database from its configuration: host,
// database, user, password and protocol; the session is marked with the program's file name.
MySqlSettings RecordDatabaseSettings(const TPelmoDM& dm);

// The statement helpers bound to `connection` and the module's protocol (its SQL dialect).
// `connection` must outlive every use of the result.
ServiceDatabase BindServiceDatabase(MySqlConnection& connection, const TPelmoDM& dm);

// The service start as the host runs it: StartServer on the module with the record
// database, the hospital facts loaded by the start screen, and the dataset text conversion.
// The record database's connection lives until the process ends, since bus threads that
// outlive a failed stop may still use it.
void StartServerOnModule(TPelmoDM& dm);

}  // namespace tolva

#endif  // TOLVA_HOST_SERVICE_WIRING_H_
