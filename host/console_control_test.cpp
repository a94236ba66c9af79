/*
 * Tests TCONSOLEControl by capturing every byte it writes in a shared Capture, whose optional size
 * stands for a terminal or, when empty, a redirected output. Each test opens a fresh console and
 * drives it either directly or through the installed-console procedures (SetConsole,
 * ConsoleGotoXY, ConsoleStatusLine). It then compares the bytes sent since the last Sent() call,
 * and the tracked cursor and attribute, with the values the conversion rules give.
 */
#include "host/console_control.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolva {
namespace {

// Captures what the console sends; a size of nullopt stands for a redirected output.
struct Capture {
  // Guards bytes for the two writer threads of the transaction test; Sent reads bytes without it,
  // only after those threads are joined.
  std::mutex mu;
  std::string bytes;
  std::optional<TerminalSize> size;
};

class CaptureOutput final : public ConsoleOutput {
 public:
  explicit CaptureOutput(std::shared_ptr<Capture> c) : c_(std::move(c)) {}
  std::optional<TerminalSize> Size() override { return c_->size; }
  void Write(std::string_view bytes) override {
    std::lock_guard lock(c_->mu);
    c_->bytes += bytes;
  }

 private:
  std::shared_ptr<Capture> c_;
};

class ConsoleTest : public ::testing::Test {
 protected:
  void Open(std::optional<TerminalSize> size) {
    capture_ = std::make_shared<Capture>();
    capture_->size = size;
    console_ = std::make_shared<TCONSOLEControl>(std::make_unique<CaptureOutput>(capture_));
  }
  // Returns what was sent since the last call.
  std::string Sent() { return std::exchange(capture_->bytes, {}); }
  // Releases the installed console, so no later test reaches this fixture's console through the
  // unit procedures.
  void TearDown() override { SetConsole(nullptr); }

  std::shared_ptr<Capture> capture_;
  std::shared_ptr<TCONSOLEControl> console_;
};

constexpr TerminalSize k80x25{80, 25};

TEST_F(ConsoleTest, TextColorSetsOnlyTheForeground) {
  Open(k80x25);
  EXPECT_EQ(console_->CurAttr(), 7);  // a terminal starts light grey on black
  // Trace: 31 & 0x0F = 15, on background 0, so attribute 15; bit 8 gives 90, and bits 4, 2 and 1
  // give rgb 7, so 97.
  console_->TextColor(31);            // 0x1F: the high bit is not a foreground bit
  EXPECT_EQ(console_->CurAttr(), 15);
  EXPECT_EQ(Sent(), "\x1b[97m");

  struct Case {
    std::uint16_t colour;
    const char* sgr;
  };
  // Console bits run blue-green-red: 4 (red) maps to ANSI red, giving 31; 3 (blue and green) gives
  // rgb 6, so 36.
  const Case cases[] = {{0, "\x1b[30m"},  {3, "\x1b[36m"},  {4, "\x1b[31m"},  {7, "\x1b[37m"},
                        {10, "\x1b[92m"}, {12, "\x1b[91m"}, {13, "\x1b[95m"}, {14, "\x1b[93m"}};
  for (const auto& c : cases) {
    console_->TextColor(c.colour);
    EXPECT_EQ(Sent(), c.sgr) << c.colour;
    EXPECT_EQ(console_->CurAttr(), c.colour);
  }
}

TEST_F(ConsoleTest, GotoXYOutsideTheBufferLeavesTheCursor) {
  Open(k80x25);
  console_->GotoXY(79, 24);
  EXPECT_EQ(Sent(), "\x1b[25;80H");
  // Each point lies past an edge of the 80 x 25 buffer; GotoXY and MoveCursor both send nothing
  // and keep 79,24.
  const CursorPosition refused[] = {{-1, 5}, {80, 5}, {5, -1}, {5, 25}, {1000, 1000}};
  for (const auto& p : refused) {
    console_->GotoXY(p.x, p.y);
    console_->MoveCursor(p.x, p.y);
    EXPECT_EQ(Sent(), "") << p.x << "," << p.y;
    EXPECT_EQ(console_->CursorPos(), (CursorPosition{79, 24}));
  }
}

TEST_F(ConsoleTest, WritesWrapAtTheRightEdgeAndScrollOnTheLastRow) {
  Open(TerminalSize{10, 3});
  // At 8,1 on a 10-column row, "ab" fills columns 8 and 9 and wraps with CR LF, so "cd" leaves the
  // cursor at 2,2.
  console_->GotoXY(8, 1);
  Sent();
  console_->WriteText("abcd");
  EXPECT_EQ(Sent(), "ab\r\ncd");
  EXPECT_EQ(console_->CursorPos(), (CursorPosition{2, 2}));
  // Eight cells after column 2 reach column 10 on the last row; NextRow keeps y at 2 and x returns
  // to 0.
  console_->WriteText("efghijkl");  // reaches the edge of the last row: scrolls
  EXPECT_EQ(console_->CursorPos(), (CursorPosition{0, 2}));
  console_->WriteText("x\ny");
  EXPECT_EQ(console_->CursorPos(), (CursorPosition{1, 2}));
}

TEST_F(ConsoleTest, ControlBytesCannotDriveTheTerminal) {
  Open(k80x25);
  // ESC and DEL (0x7F, outside the printable range) each become "?", the rest of the escape prints
  // as text, and BEL is dropped.
  console_->WriteText("a\x1b[2Jb\x07\x7f");
  EXPECT_EQ(Sent(), "a?[2Jb?");
  console_->GotoXY(3, 0);
  Sent();
  // From column 3 the tab writes blanks up to column 8 (five of them), X moves to 9, CR returns to
  // 0 and Y leaves x at 1.
  console_->WriteText("\tX\rY");
  EXPECT_EQ(Sent(), "     X\rY");
  EXPECT_EQ(console_->CursorPos(), (CursorPosition{1, 0}));
}

TEST_F(ConsoleTest, ThaiTextIsShownInUtf8WithMarksTakingNoCell) {
  Open(k80x25);
  // 0xA1 takes a cell; 0xE8 falls in 0xE7..0xEE, a combining mark, so the cursor stops at x 1.
  console_->WriteText("\xA1\xE8");  // KO KAI with MAI EK above it
  EXPECT_EQ(Sent(), "\xE0\xB8\x81\xE0\xB9\x88");
  EXPECT_EQ(console_->CursorPos(), (CursorPosition{1, 0}));
}

TEST_F(ConsoleTest, ClearScreenKeepsCursorAndColour) {
  Open(k80x25);
  console_->GotoXY(4, 6);
  console_->TextColor(10);
  Sent();
  console_->ClearScreen();
  EXPECT_EQ(Sent(), "\x1b[2J");
  EXPECT_EQ(console_->CursorPos(), (CursorPosition{4, 6}));
  EXPECT_EQ(console_->CurAttr(), 10);
}

TEST_F(ConsoleTest, ClearLineBlanksAllButTheLastColumn) {
  Open(k80x25);
  console_->GotoXY(10, 3);
  Sent();
  console_->ClearLine();
  // 80 columns give 79 blanks, framed by moves to row 4, column 1 and by hiding and showing the
  // cursor.
  EXPECT_EQ(Sent(), "\x1b[?25l\x1b[4;1H" + std::string(79, ' ') + "\x1b[4;1H\x1b[?25h");
  EXPECT_EQ(console_->CursorPos(), (CursorPosition{0, 3}));
}

TEST_F(ConsoleTest, RedirectedOutputGetsOnlyTheBlanksOfClearLine) {
  Open(std::nullopt);
  // The constructor sets attributes only when Size returns a value, so they stay 0 here.
  EXPECT_EQ(console_->CurAttr(), 0);
  console_->GotoXY(1, 1);
  console_->TextColor(12);
  console_->WriteText("TOLVA");
  console_->ClearScreen();
  console_->SetCursorVisible(false);
  EXPECT_EQ(console_->WindowHeight(), 0);
  EXPECT_EQ(Sent(), "");
  console_->ClearLine();
  // With no size, ClearLine uses the 80-column fallback width.
  EXPECT_EQ(Sent(), std::string(79, ' '));
}

TEST_F(ConsoleTest, StatusRowIsTheNextToLastVisibleRow) {
  Open(k80x25);
  SetConsole(console_);
  ConsoleGotoXY(1, 12);
  Sent();
  ConsoleStatusLine("RTC-GETDATA [1/3] refused");
  // The expected bytes show a move to row 23 at the cursor's column, colour 4 as ANSI 31, the
  // text, then a return to 1,12.
  EXPECT_EQ(Sent(), "\x1b[24;2H\x1b[31mRTC-GETDATA [1/3] refused\x1b[13;2H");
  EXPECT_EQ(console_->CurAttr(), 4);  // not set back
  EXPECT_EQ(console_->CursorPos(), (CursorPosition{1, 12}));
}

TEST_F(ConsoleTest, StatusTextOnAOneRowWindowLandsAtTheCursor) {
  Open(TerminalSize{80, 1});
  SetConsole(console_);
  EXPECT_EQ(console_->WindowHeight(), 0);
  ConsoleGotoXY(5, 0);
  Sent();
  ConsoleStatusText("hi", 14);
  // Colour 14 sets bits 8, 4 and 2, giving 90 + 3 = 93; the text lands at 5,0 because WindowHeight
  // is 0.
  EXPECT_EQ(Sent(), "\x1b[93mhi\x1b[1;6H");
  EXPECT_EQ(console_->CursorPos(), (CursorPosition{5, 0}));
}

TEST_F(ConsoleTest, UnitProceduresSkipEmptyTextsAndAReleasedConsole) {
  Open(k80x25);
  SetConsole(console_);
  ConsoleWrite("");
  EXPECT_EQ(Sent(), "");
  SetConsole(nullptr);
  ConsoleGotoXY(1, 1);
  ConsoleWrite("late");
  ConsoleStatusLine("late");
  EXPECT_EQ(Sent(), "");
}

TEST_F(ConsoleTest, TransactionsKeepPositionColourAndTextTogether) {
  Open(k80x25);
  SetConsole(console_);
  constexpr int kRounds = 300;
  auto writer = [](int row, std::uint16_t colour, const char* text) {
    for (int i = 0; i < kRounds; ++i) {
      ScreenTransaction screen;
      screen->GotoXY(0, row);
      screen->TextColor(colour);
      ConsoleWrite(text);
    }
  };
  std::thread a(writer, 12, 3, "AAAA");
  std::thread b(writer, 13, 14, "BBBB");
  a.join();
  b.join();
  const std::string seq_a = "\x1b[13;1H\x1b[36mAAAA";
  const std::string seq_b = "\x1b[14;1H\x1b[93mBBBB";
  std::string all = Sent();
  // Each round writes exactly one whole sequence, so the total length must match; the loop then
  // checks that no sequence is split by the other thread.
  ASSERT_EQ(all.size(), kRounds * (seq_a.size() + seq_b.size()));
  for (std::size_t at = 0; at < all.size();) {
    const bool is_a = all.compare(at, seq_a.size(), seq_a) == 0;
    ASSERT_TRUE(is_a || all.compare(at, seq_b.size(), seq_b) == 0) << "interleaved at " << at;
    at += is_a ? seq_a.size() : seq_b.size();
  }
}

}  // namespace
}  // namespace tolva
