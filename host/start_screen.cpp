#include "host/start_screen.h"

#include <string>

#include "service/channel_names.h"
#include "service/console_screen.h"

namespace tolva {
namespace {

namespace color = console_color;

struct CountRow {
  std::int32_t row;
  std::string_view label;
  std::string_view statement;
};

inline constexpr CountRow kCountRows[] = {
    {3, "Patient count = ", "select count(*) as cc from patient"},
    {4, "Visit count = ", "select count(*) as cc from ovst"},
    {5, "IPD count = ", "select count(*) as cc from ipt"},
    {6, "Opitemrece count = ", "select count(*) as cc from opitemrece"},
};

// Every row starts in column 1 in light green; the text follows in later calls.
void StartRow(ConsoleScreen& screen, std::int32_t row) {
  ConsoleGotoXY(1, row);
  screen.TextColor(color::kLightGreen);
}

}  // namespace

void ShowServerInfo(TPelmoDM& dm, const ServerSteps& steps) {
  const auto screen = Console();
  screen->ClearScreen();

  StartRow(*screen, 1);
  ConsoleWrite(kBannerLeft);
  screen->TextColor(color::kLightRed);
  ConsoleWrite(kBannerTitle);
  screen->TextColor(color::kLightGreen);
  ConsoleWrite(kBannerRight);

  const ConnectionSettings& db = dm.FConnection();
  StartRow(*screen, 2);
  ConsoleWrite("Database : ");
  screen->TextColor(color::kLightMagenta);
  ConsoleWrite(db.User + "@" + db.HostName + "/" + db.Database);

  for (const CountRow& r : kCountRows) {
    StartRow(*screen, r.row);
    if (!steps.CountText) continue;
    // The count is read before anything of the row is written, so a failing database
    // leaves the row empty with the cursor at its start.
    const std::string count = steps.CountText(dm, r.statement);
    ConsoleWrite(std::string(r.label) + count);
  }

  StartRow(*screen, 7);
  if (steps.GetSysVar) {
    ConsoleWrite("Keld Channel : ");
    screen->TextColor(color::kLightMagenta);
    const std::string channel = steps.GetSysVar(dm, kChannelVariable);
    ConsoleWrite(channel.empty() ? kDefaultChannel : std::string_view(channel));
  }

  StartRow(*screen, 8);
  if (steps.LoadHospitalInfo) steps.LoadHospitalInfo(dm);

  StartRow(*screen, 9);
  if (steps.HospitalCode) ConsoleWrite("Hospital code = " + steps.HospitalCode());

  StartRow(*screen, 10);
}

}  // namespace tolva
