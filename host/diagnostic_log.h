#ifndef TOLVA_HOST_DIAGNOSTIC_LOG_H_
#define TOLVA_HOST_DIAGNOSTIC_LOG_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "service/config.h"

namespace spdlog {
class logger;
}

namespace tolva {

// How long a log viewer may take to accept the connection before the log goes nowhere.
inline constexpr std::chrono::milliseconds kLogConnectTimeout{1000};

// Bounds of a "file:" log. When an entry would take the file past max_bytes, the file is
// rotated: NAME.EXT becomes NAME.1.EXT, NAME.1.EXT becomes NAME.2.EXT and so on, keeping
// max_files of them (0: the file is simply started again), and a new NAME.EXT is begun.
struct LogFileLimits {
  std::uint64_t max_bytes = config_default::kLogMaxBytes;
  std::size_t max_files = config_default::kLogMaxFiles;
};

// The process's "Main" logger for a LOG_TARGET value:
//   "file:PATH"       appended to PATH, rotated by `limits`. A PATH that starts with "~/"
//                     is in the home folder of the user the process runs as. The file and
//                     any folders made for it are created readable by their owner only,
//                     whatever the umask (an existing file keeps its mode). A file that
//                     cannot be opened: nowhere.
//   "stderr"          standard error
//   "tcp:HOST:PORT"   a log viewer; unreachable within kLogConnectTimeout: nowhere. A viewer
//                     that falls behind loses entries, and a lost connection ends the logging, so a
//                     slow or vanished viewer never holds up a thread.
// Anything else, a terminal, and the program's own ".log.txt" file give nullptr: the log
// goes nowhere. `app_name` appears in every entry. Thread-safe logger; never throws.
std::shared_ptr<spdlog::logger> MakeMainLogger(std::string_view target, std::string_view app_name,
                                               const LogFileLimits& limits = {});

// Installs MakeMainLogger(target, app_name, limits) as the process's log session
// (tolva::log) and writes the process-entry marker "EnterProcess" as its first entry.
void SetUpDiagnosticLog(std::string_view target, std::string_view app_name,
                        const LogFileLimits& limits = {});

}  // namespace tolva

#endif  // TOLVA_HOST_DIAGNOSTIC_LOG_H_
