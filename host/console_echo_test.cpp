// The request echo (rows 12 to 14) as the operator's terminal shows it: the bytes the console
// sends are played on a model terminal, so line breaks, backspaces and wrapping act as they
// would on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/console_control.h"
#include "host/start_screen.h"
#include "service/record_request.h"
#include "service/testing/memory_db_session.h"
#include "service/testing/recording_sink.h"

namespace tolva {
namespace {

// A VT100 terminal for the bytes TCONSOLEControl sends: absolute moves, colours, clearing,
// CR, LF, BS and ASCII cells, with the terminal's own wrap at the right edge and scrolling
// on the last row. One byte is one cell (the texts here are ASCII).
class Terminal {
 public:
  Terminal(int columns, int rows) : columns_(columns), rows_(rows, Blank()) {}

  void Play(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        const std::size_t end = bytes.find_first_of("HmJhl", i + 2);
        if (end == std::string_view::npos) return;
        if (bytes[end] == 'H') {
          int row = 1, column = 1;
          std::sscanf(std::string(bytes.substr(i + 2, end - i - 2)).c_str(), "%d;%d", &row,
                      &column);
          y_ = row - 1;
          x_ = column - 1;
          pending_wrap_ = false;
        } else if (bytes[end] == 'J') {
          for (auto& r : rows_) r = Blank();
        }
        i = end;
      } else if (c == '\r') {
        x_ = 0;
        pending_wrap_ = false;
      } else if (c == '\n') {
        LineFeed();
        pending_wrap_ = false;
      } else if (c == '\b') {
        if (x_ > 0) --x_;
        pending_wrap_ = false;
      } else {
        if (pending_wrap_) {
          x_ = 0;
          LineFeed();
          pending_wrap_ = false;
        }
        rows_[y_][x_] = c;
        if (x_ + 1 < columns_) {
          ++x_;
        } else {
          pending_wrap_ = true;
        }
      }
    }
  }

  // Row y without its trailing blanks.
  std::string Row(int y) const {
    std::string r = rows_.at(y);
    r.erase(r.find_last_not_of(' ') + 1);
    return r;
  }
  int rows() const { return static_cast<int>(rows_.size()); }

 private:
  std::string Blank() const { return std::string(columns_, ' '); }
  void LineFeed() {
    if (y_ + 1 < rows()) {
      ++y_;
      return;
    }
    rows_.erase(rows_.begin());
    rows_.push_back(Blank());
  }

  int columns_;
  std::vector<std::string> rows_;
  int x_ = 0, y_ = 0;
  bool pending_wrap_ = false;
};

class TerminalOutput final : public ConsoleOutput {
 public:
  explicit TerminalOutput(Terminal& terminal, TerminalSize size)
      : terminal_(terminal), size_(size) {}
  std::optional<TerminalSize> Size() override { return size_; }
  void Write(std::string_view bytes) override { terminal_.Play(bytes); }

 private:
  Terminal& terminal_;
  TerminalSize size_;
};

constexpr char kCid[] = "3100000000250";
constexpr std::size_t kTimeWidth = 17;  // "yyyymmdd hh:nn:ss"

class ConsoleEchoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConsole(std::make_shared<TCONSOLEControl>(
        std::make_unique<TerminalOutput>(terminal_, TerminalSize{80, 25})));
    // A patient without visits: the eight patient tables, all empty.
    db_.Answer("count(*)", testing::Count(1));
    db_.Answer("select hn from patient", testing::TextColumn("hn", {"000042"}));
    db_.Answer("", testing::TextColumn("x", {}));
    context_.database = &db_;
    context_.sink = &sink_;
    context_.facts.HospitalCode = "10999";
  }
  void TearDown() override { SetConsole(nullptr); }

  void Request(const std::string& requester) {
    WexmorEvent(context_, std::string("EMR-REQUEST-CID:") + kCid + ":" + requester);
  }
  // The rows that show something, each after its number, for failure messages.
  std::string Screen() const {
    std::string all = "screen:\n";
    for (int y = 0; y < terminal_.rows(); ++y) {
      const std::string row = terminal_.Row(y);
      if (!row.empty()) all += std::to_string(y) + "|" + row + "\n";
    }
    return all;
  }
  // Row y without the time at its start.
  std::string AfterTime(int y) const {
    const std::string row = terminal_.Row(y);
    return row.size() < kTimeWidth ? "(no time) " + row : row.substr(kTimeWidth);
  }

  Terminal terminal_{80, 25};
  testing::MemoryDbSession db_;
  testing::RecordingSink sink_;
  ServiceContext context_;
};

// CR, LF, BS and TAB in a peer's text show as "?", as in the log: they neither move the
// echo onto the request row nor rub out what the echo shows.
TEST_F(ConsoleEchoTest, APeersControlBytesShowAsQuestionMarks) {
  struct Case {
    std::string text;
    std::string row12;
  };
  const Case cases[] = {
      {"PING:\r\n19990101 00:00:00 CID Request : 3100101234566 From FORGED-ROW",
       "PING:??19990101 00:00:00 CID Request : 3100101234566 From FORGED-ROW"},
      {"PING:real\b\b\b\bfake\tX", "PING:real????fake?X"},
  };
  Request("peer-7");
  const std::string request_row = " CID Request : " + std::string(kCid) + " From peer-7";
  ASSERT_EQ(AfterTime(kRequestRow), request_row) << Screen();
  for (const Case& c : cases) {
    WexmorEvent(context_, c.text);
    EXPECT_EQ(terminal_.Row(kEchoRow), c.row12) << Screen();
    EXPECT_EQ(AfterTime(kRequestRow), request_row) << Screen();
    for (int y = 0; y < terminal_.rows(); ++y) {
      if (y == kEchoRow) continue;
      EXPECT_EQ(terminal_.Row(y).find("FORGED"), std::string::npos) << Screen();
    }
  }
  // Both pings are answered: only the screen changes.
  EXPECT_EQ(std::count_if(sink_.texts.begin(), sink_.texts.end(),
                          [](const std::string& t) { return t.starts_with("PONG:"); }),
            2);
}

// A name of 5,000 characters is cut where its row ends; the banner and the status row stay.
TEST_F(ConsoleEchoTest, ALongRequesterIsCutToItsRow) {
  ConsoleGotoXY(1, 1);
  ConsoleWrite(std::string(kBannerLeft) + std::string(kBannerTitle) + std::string(kBannerRight));
  ConsoleStatusText("status", console_color::kDarkRed);
  const std::string banner = terminal_.Row(1), status = terminal_.Row(23);

  const std::string requester(5000, 'x');
  Request(requester);
  EXPECT_EQ(terminal_.Row(1), banner) << Screen();
  EXPECT_EQ(terminal_.Row(23), status) << Screen();
  const std::string text = std::string("EMR-REQUEST-CID:") + kCid + ":" + requester;
  EXPECT_EQ(terminal_.Row(kEchoRow), text.substr(0, kEchoWidth)) << Screen();
  const std::string request = " CID Request : " + std::string(kCid) + " From " + requester;
  const std::string response = " CID Response : " + std::string(kCid) + " to " + requester;
  EXPECT_EQ(AfterTime(kRequestRow), request.substr(0, kEchoWidth - kTimeWidth)) << Screen();
  EXPECT_EQ(AfterTime(kResponseRow), response.substr(0, kEchoWidth - kTimeWidth)) << Screen();
  for (int y = kResponseRow + 1; y < 23; ++y) EXPECT_EQ(terminal_.Row(y), "") << Screen();
}

// Each echo row shows its latest text alone: a shorter one leaves nothing of the longer one
// before it, so the operator never reads a requester that did not ask.
TEST_F(ConsoleEchoTest, ARowShowsOnlyItsCurrentText) {
  Request("acc-a-rather-long-requester-name");
  Request("ab");
  EXPECT_EQ(terminal_.Row(kEchoRow), std::string("EMR-REQUEST-CID:") + kCid + ":ab") << Screen();
  EXPECT_EQ(AfterTime(kRequestRow), " CID Request : " + std::string(kCid) + " From ab")
      << Screen();
  EXPECT_EQ(AfterTime(kResponseRow), " CID Response : " + std::string(kCid) + " to ab")
      << Screen();
}

}  // namespace
}  // namespace tolva
