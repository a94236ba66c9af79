#include "host/diagnostic_log.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <charconv>
#include <filesystem>
#include <string>

#include "bus/log.h"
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

spdlog::sink_ptr MakeSink(std::string_view target) {
  if (target.starts_with(kFilePrefix)) {
    const std::string path(target.substr(kFilePrefix.size()));
    if (path.empty() || ForbiddenFile(path)) return nullptr;
    return std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, /*truncate=*/false);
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

std::shared_ptr<spdlog::logger> MakeMainLogger(std::string_view target, std::string_view app_name) {
  try {
    spdlog::sink_ptr sink = MakeSink(target);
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

void SetUpDiagnosticLog(std::string_view target, std::string_view app_name) {
  log::Install(MakeMainLogger(target, app_name));
  log::Message("EnterProcess");
}

}  // namespace tolva
