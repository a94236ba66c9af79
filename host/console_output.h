#ifndef TOLVA_HOST_CONSOLE_OUTPUT_H_
#define TOLVA_HOST_CONSOLE_OUTPUT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace tolva {

// Size of a terminal in character cells.
struct TerminalSize {
  std::int32_t columns = 0;
  std::int32_t rows = 0;
};

// Where the console's bytes go. The console asks for the size each time it needs it, so a
// resized terminal is followed at once.
class ConsoleOutput {
 public:
  virtual ~ConsoleOutput() = default;

  // The terminal's size, or nullopt when the output is not a terminal (a file or a pipe).
  virtual std::optional<TerminalSize> Size() = 0;

  // Writes all of the bytes; failures are ignored, as every console failure is.
  virtual void Write(std::string_view bytes) = 0;
};

// An output on a file descriptor that the caller keeps open (normally STDOUT_FILENO). A
// terminal is recognised with isatty and measured with TIOCGWINSZ; a terminal that reports
// no size counts as 80 x 25.
std::unique_ptr<ConsoleOutput> NewFdConsoleOutput(int fd);

}  // namespace tolva

#endif  // TOLVA_HOST_CONSOLE_OUTPUT_H_
