#ifndef TOLVA_HOST_START_SCREEN_H_
#define TOLVA_HOST_START_SCREEN_H_

#include <string_view>

#include "host/server_steps.h"
#include "service/pelmo_dm.h"

namespace tolva {

// The banner of the start screen; its version is the program's file version.
inline constexpr std::string_view kBannerLeft = "===========[";
inline constexpr std::string_view kBannerTitle = " TOLVA Keld Server 3.57.12.19 ";
inline constexpr std::string_view kBannerRight = "]============";

// Clears the screen of the process's console and paints rows 1 to 10 of the start screen:
// banner, database user@host/database of the module's connection, the row counts, the
// channel and the hospital code (loading the hospital facts on the way), leaving the
// cursor at column 1, row 10. A step that throws ends the painting where it stands (after
// rows 1 and 2 with the cursor at column 1, row 3 when the first count fails) and the
// exception passes to the caller. The steps run on `dm`. Runs on the main thread.
void ShowServerInfo(TPelmoDM& dm, const ServerSteps& steps);

}  // namespace tolva

#endif  // TOLVA_HOST_START_SCREEN_H_
