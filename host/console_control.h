#ifndef TOLVA_HOST_CONSOLE_CONTROL_H_
#define TOLVA_HOST_CONSOLE_CONTROL_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "host/console_output.h"
#include "service/console_screen.h"

namespace tolva {

// The console status screen on an ANSI (VT100) terminal.
//
// The terminal is both the screen buffer and the window: its size, read each time it is
// needed, gives the buffer width and height, and WindowHeight is its row count minus one.
// The object tracks the cursor itself instead of asking the terminal, because the main
// thread owns standard input while it waits for Enter. Every move is sent as an absolute
// position, so the terminal's cursor and the tracked one agree after the first GotoXY.
//
// When the output is not a terminal, positioning, colour, clearing and writes do nothing;
// only ClearLine's blanks reach the output, as they would a redirected standard output.
//
// Thread safety: as ConsoleScreen: every operation runs under the screen's lock.
class TCONSOLEControl final : public ConsoleScreen {
 public:
  // Takes ownership of the output.
  explicit TCONSOLEControl(std::unique_ptr<ConsoleOutput> output);
  ~TCONSOLEControl() override;

  // The current text attribute (foreground in the low four bits, background in the next).
  std::uint16_t CurAttr();

 protected:
  void DoGotoXY(std::int32_t x, std::int32_t y) override;
  void DoMoveCursor(std::int32_t x, std::int32_t y) override;
  CursorPosition DoCursorPos() override;
  std::int32_t DoWindowHeight() override;
  void DoTextColor(std::uint16_t colour) override;
  void DoWriteText(std::string_view text) override;
  void DoClearScreen() override;
  void DoClearLine() override;
  void DoSetCursorVisible(bool visible) override;

 private:
  // Moves the tracked cursor to the next row; on the last row the terminal scrolls and the
  // cursor stays on it.
  void NextRow(std::int32_t rows);
  void PutCell(std::string& out, std::string_view glyph, const TerminalSize& size);

  // A terminal is never allocated for the process, so destruction leaves it open.
  std::unique_ptr<ConsoleOutput> output_;
  std::uint16_t prev_attr_ = 0;
  std::uint16_t cur_attr_ = 0;
  std::uint16_t init_attr_ = 0;
  CursorPosition cursor_;
};

// The ANSI foreground code (30-37, 90-97) of a console attribute's foreground bits.
int AnsiForeground(std::uint16_t attribute);

}  // namespace tolva

#endif  // TOLVA_HOST_CONSOLE_CONTROL_H_
