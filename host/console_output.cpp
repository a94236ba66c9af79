#include "host/console_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace tolva {
namespace {

// The classic console window, for a terminal that cannot tell its size.
inline constexpr TerminalSize kFallbackSize{80, 25};

class FdConsoleOutput final : public ConsoleOutput {
 public:
  explicit FdConsoleOutput(int fd) : fd_(fd) {}

  std::optional<TerminalSize> Size() override {
    if (::isatty(fd_) != 1) return std::nullopt;
    winsize ws{};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
      return kFallbackSize;
    }
    return TerminalSize{ws.ws_col, ws.ws_row};
  }

  void Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a closed or broken output loses the rest, silently
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<ConsoleOutput> NewFdConsoleOutput(int fd) {
  return std::make_unique<FdConsoleOutput>(fd);
}

}  // namespace tolva
