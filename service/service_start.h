#ifndef TOLVA_SERVICE_SERVICE_START_H_
#define TOLVA_SERVICE_SERVICE_START_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/bus_settings.h"
#include "service/service_context.h"
#include "wire/packet/packet_array.h"

namespace tolva {

class TPelmoDM;

// What the service start needs besides the data module: the record database's session (the
// module's MyConnection1, which the host hands over) and the hospital facts (loaded by the
// start screen).
struct ServiceStartInputs {
  DbSession* database = nullptr;  // not owned; outlives the module's service
  ServiceFacts facts;
  // Runs whenever the service's bus work drops to none (see bus::BusActivity); may be empty.
  std::function<void()> on_bus_idle;
};

// The bus settings of the service's threads from the module's configuration: broker host,
// login and fallback login, a send thread's attempts and the bound on send threads; the
// timings keep their defaults.
bus::BusSettings BusSettingsFor(const TPelmoDM& dm);

// Starts the service on `dm`, on the record session of `inputs`:
//   1. runs the start-up check: every template statement (an answered table's statement
//      that returns no row) must run, or the start fails before anything is announced;
//   2. once per module (the steps below are skipped when its StopService is already set):
//      reads the four risk filters and the channel (dm.FChannel; "test" when the sys_var
//      value is empty), starts the listener on "tolva-pelmo-sarn-" + channel with
//      WexmorEvent as its handler, and queues the two "EMR-SERVER-START:" texts (the
//      database's time; the counts of patient, ovst and opitemrece);
//   3. sets dm.StopService: it ends the listener and waits, up to its deadline, for running
//      handlings and send threads (their answers still go out).
// Raises whatever a statement raises. Runs on the main thread, before any other thread
// reaches `dm`.
void StartServer(TPelmoDM& dm, ServiceStartInputs inputs);

// The type-3 risk filter: " 1<0 ", then " or cc like \"%" + value + "%\" " per value, the
// value escaped for the inside of a literal (its "%" and "_" keep their pattern meaning).
std::vector<std::string> RiskScreenFilterLines(const std::vector<std::string>& values);

// The type-4 risk filter: each value as a decimal integer (0 when it is not a 32-bit
// integer), joined by ","; "-999" when there are none.
std::string RiskLabItemList(const std::vector<std::string>& values);

// The first column of a packet's rows as texts.
std::vector<std::string> FirstColumnTexts(const PacketArray& packet);

}  // namespace tolva

#endif  // TOLVA_SERVICE_SERVICE_START_H_
