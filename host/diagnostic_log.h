#ifndef TOLVA_HOST_DIAGNOSTIC_LOG_H_
#define TOLVA_HOST_DIAGNOSTIC_LOG_H_

#include <chrono>
#include <memory>
#include <string_view>

namespace spdlog {
class logger;
}

namespace tolva {

// How long a log viewer may take to accept the connection before the log goes nowhere.
inline constexpr std::chrono::milliseconds kLogConnectTimeout{1000};

// The process's "Main" logger for a LOG_TARGET value:
//   "file:PATH"       appended to PATH (opened once; a file that cannot be opened: nowhere)
//   "stderr"          standard error
//   "tcp:HOST:PORT"   a log viewer; unreachable within kLogConnectTimeout: nowhere. A viewer
//                     that falls behind loses entries, and a lost connection ends the logging, so a
//                     slow or vanished viewer never holds up a thread.
// Anything else, a terminal, and the program's own ".log.txt" file give nullptr: the log
// goes nowhere. `app_name` appears in every entry. Thread-safe logger; never throws.
std::shared_ptr<spdlog::logger> MakeMainLogger(std::string_view target, std::string_view app_name);

// Installs MakeMainLogger(target, app_name) as the process's log session (tolva::log) and
// writes the process-entry marker "EnterProcess" as its first entry.
void SetUpDiagnosticLog(std::string_view target, std::string_view app_name);

}  // namespace tolva

#endif  // TOLVA_HOST_DIAGNOSTIC_LOG_H_
