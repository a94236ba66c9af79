#ifndef TOLVA_SERVICE_PERIPHERY_SCRIPT_FUNCTIONS_H_
#define TOLVA_SERVICE_PERIPHERY_SCRIPT_FUNCTIONS_H_

#include <span>
#include <string_view>

#include "wire/dataset/variant.h"

namespace tolva {

class TPelmoDM;

// The value lookup a script interpreter hands to the data module: the ten functions through
// which a script reaches the server's database and console routines. No interpreter is part
// of the server; this is the table one would call.
//
// `identifier` is compared with the names below, in this order, without regard to ASCII
// letter case, each on the whole identifier; the first that matches runs with `args` (the
// script's arguments, first argument first), and `done` is set to true, also for functions
// that set no value. An identifier that matches nothing leaves `value` and `done` as they
// came.
//
//   "getsqldata" (sql)                  value := GetSqlData: null or the first value
//   "Pelmo_GetDataSet" (sql)            value := GetDataPacket: the packet bytes, or null
//   "Pelmo_UpdateDelta" (delta, sql)    ApplyDelta; value not set, the count dropped
//   "GetSOAPDataset" (sql)              value := the remote data server's packet, or null
//   "UpdateSOAPDataset" (sql, delta)    the delta (as text) to the remote data server;
//                                       value not set, its answer dropped
//   "getsqlsubquerydata" (sql)          value := GetSqlSubQueryData's text
//   "WriteCrtXY" (text, x, y, colour)   text on the console's status row in that colour;
//                                       x and y are converted and not used
//   "getserialnumber" (name)            value := GetSerialNumber's integer
//   "get_new_guid" ()                   value := a new 38-character GUID text
//   "replacestr" (text, old, new)       value := ReplaceText's text
//
// Database functions run on the module's record database (MyConnection1, its protocol's
// dialect); "getserialnumber" on its serial-number connection. Texts are taken from their
// variants as VariantText does (null is the empty text); x, y and colour as integers.
//
// Raises what the routines raise, and Error for a missing argument or an argument that is
// no integer where one is needed; `done` stays false then. Thread-safe as the routines are.
void JvInterGetValue(TPelmoDM& dm, std::string_view identifier, Variant& value,
                     std::span<const Variant> args, bool& done);

}  // namespace tolva

#endif  // TOLVA_SERVICE_PERIPHERY_SCRIPT_FUNCTIONS_H_
