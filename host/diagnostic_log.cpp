#include "host/diagnostic_log.h"

#include <fcntl.h>
#include <pwd.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log.h"
#include "host/app_util.h"
#include "host/tcp_log_sink.h"

namespace tolva {
namespace {

inline constexpr std::string_view kFilePrefix = "file:";
inline constexpr std::string_view kTcpPrefix = "tcp:";
inline constexpr std::string_view kLoggerName = "Main";

// The screen is the console and the ".log.txt" file belongs to nobody: neither may
// receive log entries, whatever the setting says.
bool ForbiddenFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_character_file(path, ec)) return true;
  const std::string own = ProgramLogFileName();
  if (own.empty()) return false;
  const auto a = std::filesystem::weakly_canonical(path, ec);
  const auto b = std::filesystem::weakly_canonical(own, ec);
  return !ec && a == b;
}

// The home folder of the user the process runs as: $HOME, else the user database's entry;
// empty when neither names one.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

// The log holds citizen IDs and whole answers: the folders made for it and the file itself
// are for their owner alone, whatever the umask. What exists already keeps its mode.
void CreatePrivately(const std::string& path) {
  std::filesystem::path folder;
  for (const auto& part : std::filesystem::path(path).parent_path()) {
    folder /= part;
    if (::mkdir(folder.c_str(), 0700) == 0) (void)::chmod(folder.c_str(), 0700);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);
  ::close(fd);
}

spdlog::sink_ptr MakeSink(std::string_view target, const LogFileLimits& limits) {
  if (target.starts_with(kFilePrefix)) {
    std::string path(target.substr(kFilePrefix.size()));
    if (path.starts_with("~/")) {
      const std::string home = HomeFolder();
      if (home.empty()) return nullptr;
      path = home + path.substr(1);
    }
    if (path.empty() || ForbiddenFile(path)) return nullptr;
    // Runs before every opening of the file, the new file of each rotation included.
    spdlog::file_event_handlers events;
    events.before_open = [](const spdlog::filename_t& name) { CreatePrivately(name); };
    return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        path, limits.max_bytes, limits.max_files, /*rotate_on_open=*/false, events);
  }
  if (target == "stderr") return std::make_shared<spdlog::sinks::stderr_sink_mt>();
  if (target.starts_with(kTcpPrefix)) {
    const std::string_view rest = target.substr(kTcpPrefix.size());
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return nullptr;
    int port = 0;
    const std::string_view digits = rest.substr(colon + 1);
    const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (err != std::errc() || end != digits.data() + digits.size() || port <= 0 || port > 65535) {
      return nullptr;
    }
    return TcpLogSink::Connect(std::string(rest.substr(0, colon)), port, kLogConnectTimeout);
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<spdlog::logger> MakeMainLogger(std::string_view target, std::string_view app_name,
                                               const LogFileLimits& limits) {
  try {
    spdlog::sink_ptr sink = MakeSink(target, limits);
    if (!sink) return nullptr;
    auto logger = std::make_shared<spdlog::logger>(std::string(kLoggerName), std::move(sink));
    // A '%' in the name would start a pattern flag.
    std::string app(app_name);
    for (char& c : app) {
      if (c == '%') c = '_';
    }
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e " + app + " [%n] %l: %v");
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    return logger;
  } catch (...) {
    // A destination that cannot be opened leaves the log nowhere: logging never stops the
    // server.
    return nullptr;
  }
}

void SetUpDiagnosticLog(std::string_view target, std::string_view app_name,
                        const LogFileLimits& limits) {
  log::Install(MakeMainLogger(target, app_name, limits));
  log::Message("EnterProcess");
}

}  // namespace tolva
