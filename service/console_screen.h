#ifndef TOLVA_SERVICE_CONSOLE_SCREEN_H_
#define TOLVA_SERVICE_CONSOLE_SCREEN_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace tolva {

// Console text attributes: the low four bits are the foreground colour (1 blue, 2 green,
// 4 red, 8 intensity), the next four the background. These are the ones the screen uses.
namespace console_color {
inline constexpr std::uint16_t kDarkCyan = 2 | 1;          // echo of the received text
inline constexpr std::uint16_t kDarkRed = 4;               // ConsoleStatusLine
inline constexpr std::uint16_t kLightGrey = 4 | 2 | 1;     // what ClearScreen leaves
inline constexpr std::uint16_t kLightGreen = 8 | 2;        // start screen
inline constexpr std::uint16_t kLightRed = 8 | 4;          // banner
inline constexpr std::uint16_t kLightMagenta = 8 | 4 | 1;  // database and channel values
inline constexpr std::uint16_t kYellow = 8 | 4 | 2;        // request echo, remote-data rows
inline constexpr std::uint16_t kBrightWhite = 8 | 4 | 2 | 1;
}  // namespace console_color

// A cell of the screen buffer: column x and row y, both from 0 at the top left.
struct CursorPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

// The colour status screen as the service layer sees it. The host implements it
// (TCONSOLEControl); tests implement it with fakes.
//
// No operation reports an error: when the output is not a screen, positioning, colour,
// clearing and writes simply have no visible effect.
//
// Thread safety: every operation runs under the screen's one recursive lock, so single
// operations never interleave. A caller that needs several operations to land together
// (position, colour, text) holds a ScreenTransaction around them.
class ConsoleScreen {
 public:
  ConsoleScreen(const ConsoleScreen&) = delete;
  ConsoleScreen& operator=(const ConsoleScreen&) = delete;
  virtual ~ConsoleScreen() = default;

  // Moves the cursor to (x, y) when that cell lies inside the screen buffer; otherwise
  // the cursor stays where it is.
  void GotoXY(std::int32_t x, std::int32_t y);
  // Moves the cursor without a test of its own; a cell outside the buffer is refused by
  // the screen itself, so the cursor again stays.
  void MoveCursor(std::int32_t x, std::int32_t y);
  CursorPosition CursorPos();
  std::int32_t CursorRow();
  // The window's bottom row minus its top row: one less than the number of visible rows.
  std::int32_t WindowHeight();
  // Sets the foreground to (colour AND 0x0F); the background bits never change.
  void TextColor(std::uint16_t colour);
  // Writes the bytes at the cursor in the current colour; the cursor advances behind the
  // text and wraps at the right edge.
  void WriteText(std::string_view text);
  // Blanks the whole buffer; the cursor and the current colour stay as they were.
  void ClearScreen();
  // Blanks columns 0 to width-2 of the cursor's row and leaves the cursor in column 0.
  void ClearLine();
  void SetCursorVisible(bool visible);

  // The lock behind every operation; ScreenTransaction holds it.
  std::recursive_mutex& mutex() { return mutex_; }

 protected:
  ConsoleScreen() = default;

  // Implementations; each is called with mutex() held.
  virtual void DoGotoXY(std::int32_t x, std::int32_t y) = 0;
  virtual void DoMoveCursor(std::int32_t x, std::int32_t y) = 0;
  virtual CursorPosition DoCursorPos() = 0;
  virtual std::int32_t DoWindowHeight() = 0;
  virtual void DoTextColor(std::uint16_t colour) = 0;
  virtual void DoWriteText(std::string_view text) = 0;
  virtual void DoClearScreen() = 0;
  virtual void DoClearLine() = 0;
  virtual void DoSetCursorVisible(bool visible) = 0;

 private:
  std::recursive_mutex mutex_;
};

// The process's one console (the global `Console`). Never null: before one is installed
// and after it is released, this is a screen that ignores every operation, so a late
// writer on another thread does nothing instead of reaching a released object.
std::shared_ptr<ConsoleScreen> Console();

// Installs the process's console, or releases it with nullptr. Thread-safe. A screen in
// use by a running ScreenTransaction stays alive until that transaction ends.
void SetConsole(std::shared_ptr<ConsoleScreen> screen);

// Holds the console's lock for the lifetime of the object, so a sequence such as
//   ScreenTransaction screen;
//   screen->GotoXY(0, 12); screen->TextColor(3); screen->WriteText(text);
// lands as one piece. The unit procedures below may be called inside it too.
class ScreenTransaction {
 public:
  ScreenTransaction() : screen_(Console()), lock_(screen_->mutex()) {}
  ScreenTransaction(const ScreenTransaction&) = delete;
  ScreenTransaction& operator=(const ScreenTransaction&) = delete;

  ConsoleScreen* operator->() const { return screen_.get(); }
  ConsoleScreen& operator*() const { return *screen_; }

 private:
  std::shared_ptr<ConsoleScreen> screen_;
  std::unique_lock<std::recursive_mutex> lock_;
};

// GotoXY of the process's console.
void ConsoleGotoXY(std::int32_t x, std::int32_t y);

// WriteText of the process's console; an empty text makes no call at all.
void ConsoleWrite(std::string_view text);

// Writes the text at column 1 of the status row (WindowHeight - 1) in the given colour and
// puts the cursor back where it was. The colour is not set back afterwards. On a window of
// one row the status row is -1, which GotoXY refuses, so the text lands at the cursor.
void ConsoleStatusText(std::string_view text, std::uint16_t colour);

// ConsoleStatusText in dark red (4): error lines.
void ConsoleStatusLine(std::string_view text);

}  // namespace tolva

#endif  // TOLVA_SERVICE_CONSOLE_SCREEN_H_
