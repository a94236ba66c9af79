#include "base/log.h"

#include <algorithm>
#include <atomic>
#include <string>

#include <spdlog/logger.h>

namespace tolva::log {
namespace {

std::shared_ptr<spdlog::logger>& Slot() {
  static std::shared_ptr<spdlog::logger> logger;
  return logger;
}

bool IsControl(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c < 0x20 || c == 0x7F;
}

void Write(spdlog::level::level_enum level, std::string_view text) noexcept {
  auto logger = std::atomic_load(&Slot());
  if (!logger) return;
  try {
    // Entries carry bytes that peers sent: a line break among them would forge entries, an
    // ESC would drive the terminal of whoever reads the log. They show as "?", as on the
    // console.
    std::string shown;
    if (std::any_of(text.begin(), text.end(), IsControl)) {
      shown.assign(text);
      std::replace_if(shown.begin(), shown.end(), IsControl, '?');
      text = shown;
    }
    // Taken as it is, not through a "{}" format: a logged answer text runs to hundreds of
    // MB, and formatting would copy it once more before the sink writes it.
    logger->log(level, spdlog::string_view_t(text.data(), text.size()));
  } catch (...) {
    // A failing sink must never change what the caller does.
  }
}

}  // namespace

std::string Bounded(std::string_view text) {
  if (text.size() <= kPeerTextLogBound) return std::string(text);
  std::string shown(text.substr(0, kPeerTextLogBound));
  shown.append("... (").append(std::to_string(text.size())).append(" bytes in all)");
  return shown;
}

void Message(std::string_view text) { Write(spdlog::level::info, text); }
void Warning(std::string_view text) { Write(spdlog::level::warn, text); }
void Error(std::string_view text) { Write(spdlog::level::err, text); }

void Install(std::shared_ptr<spdlog::logger> logger) { std::atomic_store(&Slot(), std::move(logger)); }

std::shared_ptr<spdlog::logger> Current() { return std::atomic_load(&Slot()); }

}  // namespace tolva::log
