#ifndef TOLVA_SERVICE_REMOTE_DATASET_FAKE_SCREEN_H_
#define TOLVA_SERVICE_REMOTE_DATASET_FAKE_SCREEN_H_

// Test-only: a console screen in memory, cell by cell, that behaves as the real console does
// for the operations the remote-data client uses. Install it with SetConsole.

#include <string>
#include <vector>

#include "service/console_screen.h"

namespace tolva::testing {

class FakeScreen final : public ConsoleScreen {
 public:
  explicit FakeScreen(int width = 80, int height = 25)
      : width_(width),
        rows_(height, std::string(width, ' ')),
        colours_(height, std::string(width, 0)) {}

  // Row y without its trailing blanks.
  std::string Row(int y) const {
    std::string r = rows_.at(y);
    r.erase(r.find_last_not_of(' ') + 1);
    return r;
  }
  int Colour(int x, int y) const { return colours_.at(y).at(x); }
  int colour() const { return colour_; }

  // Every text written in dark red from column 1 of the status row, in order.
  std::vector<std::string> status_lines;

 protected:
  void DoGotoXY(std::int32_t x, std::int32_t y) override {
    if (x >= 0 && y >= 0 && x < width_ && y < static_cast<int>(rows_.size())) x_ = x, y_ = y;
  }
  void DoMoveCursor(std::int32_t x, std::int32_t y) override { DoGotoXY(x, y); }
  CursorPosition DoCursorPos() override { return {x_, y_}; }
  std::int32_t DoWindowHeight() override { return static_cast<int>(rows_.size()) - 1; }
  void DoTextColor(std::uint16_t colour) override { colour_ = colour & 0x0F; }
  void DoWriteText(std::string_view text) override {
    if (colour_ == console_color::kDarkRed && x_ == 1 && y_ == DoWindowHeight() - 1) {
      status_lines.emplace_back(text);
    }
    for (char c : text) {
      if (y_ >= static_cast<int>(rows_.size())) break;
      rows_[y_][x_] = c;
      colours_[y_][x_] = static_cast<char>(colour_);
      if (++x_ == width_) x_ = 0, ++y_;
    }
  }
  void DoClearScreen() override {}
  void DoClearLine() override {
    x_ = 0;
    rows_[y_].replace(0, width_ - 1, width_ - 1, ' ');
  }
  void DoSetCursorVisible(bool) override {}

 private:
  int width_;
  std::vector<std::string> rows_;
  std::vector<std::string> colours_;
  int x_ = 0, y_ = 0;
  int colour_ = 7;
};

}  // namespace tolva::testing

#endif  // TOLVA_SERVICE_REMOTE_DATASET_FAKE_SCREEN_H_
