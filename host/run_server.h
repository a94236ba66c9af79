#ifndef TOLVA_HOST_RUN_SERVER_H_
#define TOLVA_HOST_RUN_SERVER_H_

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/server_steps.h"
#include "service/console_screen.h"

namespace tolva {

inline constexpr std::string_view kStartedText = "Keld Started";

// How long the first Enter waits for the service's threads to end before anything is
// released, beyond the database's statement time limit (DB_STATEMENT_TIMEOUT), which bounds
// a request still waiting for a stalled statement.
inline constexpr std::chrono::milliseconds kStopBound{15000};

// What RunServer takes from its process.
struct ServerProcess {
  std::vector<std::string> arguments;  // the command line after the program name
  std::istream* input = nullptr;       // where the operator's Enter comes from
  // Makes the console; unset: the terminal on standard output.
  std::function<std::shared_ptr<ConsoleScreen>()> make_console;
  std::string config_path;  // empty: ConfigFilePath()
  ServerSteps steps;
  std::chrono::milliseconds stop_bound = kStopBound;
};

// The main procedure: idle priority, console, data module (the globals Console and
// PelmoDM), configuration, start screen, service start, "Keld Started" on row 12, then the
// first Enter. After it, or after a failure of the start: the service's threads are stopped
// (TPelmoDM::StopService) before anything is released, the colour is set to bright white,
// the console and the data module are released and both globals cleared. A module whose
// threads do not end within stop_bound plus the statement time limit is left alive (and PelmoDM set) rather than released
// under them. An exception of the start passes to the caller after that clean-up; one from
// before it (creation, configuration) passes without it. Runs on the main thread.
void RunServer(const ServerProcess& process);

// Reads one line from the input and ignores it; returns at once at the end of the input.
void WaitForEnter(std::istream& input);

// The process entry: deletes the old log file, sets up the diagnostic log (LOG_TARGET),
// runs RunServer on standard input and output, waits for the second Enter and returns the
// exit code: 0, or 1 when the start failed (the reason is printed on standard error and
// logged before that wait).
int ProgramMain(int argc, char** argv);

}  // namespace tolva

#endif  // TOLVA_HOST_RUN_SERVER_H_
