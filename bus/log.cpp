/*
 * Sends info and error text to one process-wide spdlog logger, read and replaced atomically so
 * Install may run while others log; with none installed, entries are dropped.
 */
#include "bus/log.h"

#include <atomic>

#include <spdlog/logger.h>

namespace tolva::log {
namespace {

std::shared_ptr<spdlog::logger>& Slot() {
  static std::shared_ptr<spdlog::logger> logger;
  return logger;
}

void Write(spdlog::level::level_enum level, std::string_view text) noexcept {
  // The local copy keeps the logger alive through this call even if Install replaces it meanwhile.
  auto logger = std::atomic_load(&Slot());
  if (!logger) return;
  try {
    logger->log(level, "{}", text);
  } catch (...) {
    // A failing sink must never change what the caller does.
  }
}

}  // namespace

void Message(std::string_view text) { Write(spdlog::level::info, text); }
void Error(std::string_view text) { Write(spdlog::level::err, text); }

void Install(std::shared_ptr<spdlog::logger> logger) { std::atomic_store(&Slot(), std::move(logger)); }

std::shared_ptr<spdlog::logger> Current() { return std::atomic_load(&Slot()); }

}  // namespace tolva::log
