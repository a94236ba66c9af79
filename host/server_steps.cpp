#include "host/server_steps.h"

namespace tolva {

// The database layer and the service start plug in here as they land: each field is bound
// to the service routine of the same name.
ServerSteps ServiceSteps() { return ServerSteps{}; }

}  // namespace tolva
