#include "host/console_control.h"

#include <string>

#include "wire/component/code_page.h"

namespace tolva {
namespace {

// Attribute assumed for a terminal at creation: a terminal cannot be asked for it, and
// light grey on black is what a console starts with.
inline constexpr std::uint16_t kTerminalInitialAttr = console_color::kLightGrey;
inline constexpr std::uint16_t kForegroundBits = 0x0F;
inline constexpr std::uint16_t kBackgroundBits = 0xF0;
// ClearLine writes its blanks even to a redirected output, which has no width of its own;
// it gets the width of the classic console window.
inline constexpr std::int32_t kRedirectedWidth = 80;
inline constexpr std::int32_t kTabWidth = 8;

constexpr std::string_view kEsc = "\x1b[";

std::string CursorTo(CursorPosition p) {
  return std::string(kEsc) + std::to_string(p.y + 1) + ';' + std::to_string(p.x + 1) + 'H';
}

bool Inside(const TerminalSize& size, std::int32_t x, std::int32_t y) {
  return x >= 0 && y >= 0 && x < size.columns && y < size.rows;
}

// Thai vowel and tone marks (TIS-620) stack on the character before them and take no
// cell of their own on a terminal.
bool IsThaiCombiningMark(unsigned char c) {
  return c == 0xD1 || (c >= 0xD4 && c <= 0xDA) || (c >= 0xE7 && c <= 0xEE);
}

}  // namespace

int AnsiForeground(std::uint16_t attribute) {
  // Console bit order is blue-green-red, ANSI's is red-green-blue.
  const int rgb = ((attribute & 4) ? 1 : 0) | ((attribute & 2) ? 2 : 0) | ((attribute & 1) ? 4 : 0);
  return ((attribute & 8) ? 90 : 30) + rgb;
}

TCONSOLEControl::TCONSOLEControl(std::unique_ptr<ConsoleOutput> output)
    : output_(std::move(output)) {
  if (output_->Size()) cur_attr_ = init_attr_ = prev_attr_ = kTerminalInitialAttr;
}

TCONSOLEControl::~TCONSOLEControl() = default;

std::uint16_t TCONSOLEControl::CurAttr() {
  std::lock_guard lock(mutex());
  return cur_attr_;
}

void TCONSOLEControl::DoGotoXY(std::int32_t x, std::int32_t y) {
  const auto size = output_->Size();
  if (!size || !Inside(*size, x, y)) return;
  cursor_ = {x, y};
  output_->Write(CursorTo(cursor_));
}

// A terminal has no way to refuse a position, so the refusal the console would give for a
// cell outside the buffer is made here; the effect is that of GotoXY.
void TCONSOLEControl::DoMoveCursor(std::int32_t x, std::int32_t y) { DoGotoXY(x, y); }

CursorPosition TCONSOLEControl::DoCursorPos() { return cursor_; }

std::int32_t TCONSOLEControl::DoWindowHeight() {
  const auto size = output_->Size();
  return size ? size->rows - 1 : 0;
}

void TCONSOLEControl::DoTextColor(std::uint16_t colour) {
  prev_attr_ = cur_attr_;
  cur_attr_ =
      static_cast<std::uint16_t>((colour & kForegroundBits) | (cur_attr_ & kBackgroundBits));
  if (!output_->Size()) return;
  // Only the foreground is sent: the background bits never change, so the terminal keeps
  // its own background.
  output_->Write(std::string(kEsc) + std::to_string(AnsiForeground(cur_attr_)) + 'm');
}

void TCONSOLEControl::NextRow(std::int32_t rows) {
  if (cursor_.y + 1 < rows) ++cursor_.y;
}

void TCONSOLEControl::PutCell(std::string& out, std::string_view glyph, const TerminalSize& size) {
  out += glyph;
  if (++cursor_.x < size.columns) return;
  // Wrapping is made explicit: a terminal holds the cursor in the last column until the
  // next character, the console moves on at once; CR LF makes both agree, scrolling included.
  out += "\r\n";
  cursor_.x = 0;
  NextRow(size.rows);
}

void TCONSOLEControl::DoWriteText(std::string_view text) {
  const auto size = output_->Size();
  if (!size) return;
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      PutCell(out, std::string_view(&ch, 1), *size);
    } else if (c >= 0x80) {
      if (IsThaiCombiningMark(c)) {
        out += AnsiToUtf8(std::string_view(&ch, 1));
      } else {
        PutCell(out, AnsiToUtf8(std::string_view(&ch, 1)), *size);
      }
    } else if (c == '\r') {
      out += '\r';
      cursor_.x = 0;
    } else if (c == '\n') {
      // The console's processed output returns to column 0 on a line feed.
      out += "\r\n";
      cursor_.x = 0;
      NextRow(size->rows);
    } else if (c == '\b') {
      if (cursor_.x > 0) {
        out += '\b';
        --cursor_.x;
      }
    } else if (c == '\t') {
      do PutCell(out, " ", *size);
      while (cursor_.x % kTabWidth != 0);
    } else if (c != '\a') {
      // Other control bytes, ESC above all, would let a peer's text drive the operator's
      // terminal; they are shown as a placeholder instead.
      PutCell(out, "?", *size);
    }
  }
  output_->Write(out);
}

void TCONSOLEControl::DoClearScreen() {
  if (output_->Size()) output_->Write("\x1b[2J");
}

void TCONSOLEControl::DoClearLine() {
  DoSetCursorVisible(false);
  const auto size = output_->Size();
  const std::int32_t width = size ? size->columns : kRedirectedWidth;
  DoMoveCursor(0, cursor_.y);
  // width - 1 blanks: the last column keeps its character, and the cursor never wraps.
  if (width > 1) {
    output_->Write(std::string(static_cast<std::size_t>(width - 1), ' '));
    if (size) cursor_.x = width - 1;
  }
  DoMoveCursor(0, cursor_.y);
  DoSetCursorVisible(true);
}

void TCONSOLEControl::DoSetCursorVisible(bool visible) {
  if (output_->Size()) output_->Write(visible ? "\x1b[?25h" : "\x1b[?25l");
}

}  // namespace tolva
