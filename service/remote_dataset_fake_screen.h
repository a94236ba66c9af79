#ifndef TOLVA_SERVICE_REMOTE_DATASET_FAKE_SCREEN_H_
#define TOLVA_SERVICE_REMOTE_DATASET_FAKE_SCREEN_H_

// Test-only: a console screen in memory, cell by cell, that behaves as the real console does
// for the operations the remote-data client uses.

#include <string>
#include <vector>

#include "service/remote_dataset_screen.h"

namespace tolva::testing {

class FakeScreen : public RemoteDataScreen {
 public:
  FakeScreen(int width = 80, int height = 25)
      : width_(width), rows_(height, std::string(width, ' ')), colours_(height, std::string(width, 0)) {}

  void GotoXY(int x, int y) override {
    if (x >= 0 && y >= 0 && x < width_ && y < static_cast<int>(rows_.size())) x_ = x, y_ = y;
  }
  void CursorPos(int* x, int* y) override { *x = x_, *y = y_; }
  void TextColor(std::uint16_t colour) override { colour_ = colour & 0x0F; }
  void ClearLine() override {
    x_ = 0;
    Write(std::string(width_ - 1, ' '));
    x_ = 0;
  }
  void Write(std::string_view text) override {
    for (char c : text) {
      if (y_ >= static_cast<int>(rows_.size())) break;
      rows_[y_][x_] = c;
      colours_[y_][x_] = static_cast<char>(colour_);
      if (++x_ == width_) x_ = 0, ++y_;
    }
  }
  int WindowHeight() override { return static_cast<int>(rows_.size()) - 1; }
  void StatusLine(std::string_view text) override {
    status_lines.emplace_back(text);
    int x = x_, y = y_;
    GotoXY(1, WindowHeight() - 1);
    TextColor(4);
    Write(text);
    GotoXY(x, y);
  }

  // Row y without its trailing blanks.
  std::string Row(int y) const {
    std::string r = rows_.at(y);
    r.erase(r.find_last_not_of(' ') + 1);
    return r;
  }
  int Colour(int x, int y) const { return colours_.at(y).at(x); }
  int colour() const { return colour_; }

  std::vector<std::string> status_lines;

 private:
  int width_;
  std::vector<std::string> rows_;
  std::vector<std::string> colours_;
  int x_ = 0, y_ = 0;
  int colour_ = 7;
};

}  // namespace tolva::testing

#endif  // TOLVA_SERVICE_REMOTE_DATASET_FAKE_SCREEN_H_
