/*
 * Implements the locked public face of ConsoleScreen and the process-wide console slot. Each
 * public operation takes the screen's recursive mutex and forwards to the matching Do hook.
 * Console() reads the slot atomically and falls back to a shared do-nothing screen; SetConsole
 * swaps the slot. ConsoleStatusText saves, moves, writes and restores the cursor as one locked
 * sequence.
 */
#include "service/console_screen.h"

#include <atomic>

namespace tolva {
namespace {

// What Console() hands out while no console is installed: every operation is a no-op,
// which is also how a screen that is not a console behaves.
class NullScreen final : public ConsoleScreen {
 protected:
  void DoGotoXY(std::int32_t, std::int32_t) override {}
  void DoMoveCursor(std::int32_t, std::int32_t) override {}
  CursorPosition DoCursorPos() override { return {}; }
  std::int32_t DoWindowHeight() override { return 0; }
  void DoTextColor(std::uint16_t) override {}
  void DoWriteText(std::string_view) override {}
  void DoClearScreen() override {}
  void DoClearLine() override {}
  void DoSetCursorVisible(bool) override {}
};

// A function-local static built on first use, reached only through atomic_load and atomic_store.
std::shared_ptr<ConsoleScreen>& Slot() {
  static std::shared_ptr<ConsoleScreen> screen;
  return screen;
}

const std::shared_ptr<ConsoleScreen>& Null() {
  // One NullScreen for the process, made on first use; Console hands out copies of this pointer.
  static const std::shared_ptr<ConsoleScreen> null = std::make_shared<NullScreen>();
  return null;
}

}  // namespace

void ConsoleScreen::GotoXY(std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mutex_);
  DoGotoXY(x, y);
}

void ConsoleScreen::MoveCursor(std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mutex_);
  DoMoveCursor(x, y);
}

CursorPosition ConsoleScreen::CursorPos() {
  std::lock_guard lock(mutex_);
  return DoCursorPos();
}

// Takes the lock through CursorPos.
std::int32_t ConsoleScreen::CursorRow() { return CursorPos().y; }

std::int32_t ConsoleScreen::WindowHeight() {
  std::lock_guard lock(mutex_);
  return DoWindowHeight();
}

void ConsoleScreen::TextColor(std::uint16_t colour) {
  std::lock_guard lock(mutex_);
  DoTextColor(colour);
}

void ConsoleScreen::WriteText(std::string_view text) {
  std::lock_guard lock(mutex_);
  DoWriteText(text);
}

void ConsoleScreen::ClearScreen() {
  std::lock_guard lock(mutex_);
  DoClearScreen();
}

void ConsoleScreen::ClearLine() {
  std::lock_guard lock(mutex_);
  DoClearLine();
}

void ConsoleScreen::SetCursorVisible(bool visible) {
  std::lock_guard lock(mutex_);
  DoSetCursorVisible(visible);
}

std::shared_ptr<ConsoleScreen> Console() {
  // Copying the pointer keeps the screen alive for this caller even if SetConsole replaces or
  // releases it meanwhile.
  auto screen = std::atomic_load(&Slot());
  return screen ? screen : Null();
}

void SetConsole(std::shared_ptr<ConsoleScreen> screen) {
  std::atomic_store(&Slot(), std::move(screen));
}

void ConsoleGotoXY(std::int32_t x, std::int32_t y) { Console()->GotoXY(x, y); }

void ConsoleWrite(std::string_view text) {
  if (text.empty()) return;
  Console()->WriteText(text);
}

void ConsoleStatusText(std::string_view text, std::uint16_t colour) {
  // Under one transaction the saved cursor cannot go stale: no other writer moves it
  // between the save and the restore.
  ScreenTransaction screen;
  const CursorPosition saved = screen->CursorPos();
  // With 25 visible rows, WindowHeight is 24, so the text goes to row 23, column 1.
  screen->GotoXY(1, screen->WindowHeight() - 1);
  screen->TextColor(colour);
  screen->WriteText(text);
  screen->GotoXY(saved.x, saved.y);
}

void ConsoleStatusLine(std::string_view text) { ConsoleStatusText(text, console_color::kDarkRed); }

}  // namespace tolva
