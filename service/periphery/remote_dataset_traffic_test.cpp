#include "service/periphery/remote_dataset_traffic.h"

#include <gtest/gtest.h>

#include "service/remote_dataset_fake_screen.h"

namespace tolva {
namespace {

const std::string kPanel(55, ' ');

// Installs an in-memory screen as the process's console for one test.
class TrafficPanelTest : public ::testing::Test {
 protected:
  TrafficPanelTest() { SetConsole(screen_ptr_); }
  ~TrafficPanelTest() override { SetConsole(nullptr); }

  std::shared_ptr<testing::FakeScreen> screen_ptr_ = std::make_shared<testing::FakeScreen>();
  testing::FakeScreen& screen = *screen_ptr_;
};

TEST_F(TrafficPanelTest, CountsShowTotalsAndAveragesEveryFifteenSeconds) {
  std::int64_t now = 20000;
  TrafficPanel panel([&] { return now; });
  screen.GotoXY(3, 7);

  // The first event after start is more than 15 s from tick 0: it shows the averages.
  panel.RtcHttpClient1DataIn(30720);
  EXPECT_EQ(screen.Row(1), kPanel + "Data in  : 30.00K");
  EXPECT_EQ(screen.Row(4), kPanel + "Avg in/out:2.00/0.00");
  EXPECT_EQ(screen.Colour(55, 1), 15);
  EXPECT_EQ(screen.colour(), 15);

  now += 15000;  // not more than 15 s: row 4 stays
  panel.RtcHttpClient1DataOut(3072);
  panel.RtcHttpClient1DataIn(1024);
  EXPECT_EQ(screen.Row(1), kPanel + "Data in  : 31.00K");
  EXPECT_EQ(screen.Row(2), kPanel + "Data out : 3.00K");
  EXPECT_EQ(screen.Row(4), kPanel + "Avg in/out:2.00/0.00");

  now += 1;  // the divisor stays 15 however long the span was
  panel.RtcHttpClient1DataOut(12288);
  EXPECT_EQ(screen.Row(4), kPanel + "Avg in/out:0.07/1.00");
  EXPECT_EQ(panel.BytesIn(), 31744);
  EXPECT_EQ(panel.BytesOut(), 15360);

  EXPECT_EQ(screen.CursorPos(), (CursorPosition{3, 7}));
}

TEST_F(TrafficPanelTest, TotalsWrapInThirtyTwoBits) {
  TrafficPanel panel([] { return 0; });
  panel.RtcHttpClient1DataIn(0x7FFFFFFF);
  panel.RtcHttpClient1DataIn(1);
  EXPECT_EQ(panel.BytesIn(), INT32_MIN);
  EXPECT_EQ(screen.Row(1), kPanel + "Data in  : -2097152.00K");
  panel.RtcHttpClient1DataOut(0x1'0000'0002);
  EXPECT_EQ(panel.BytesOut(), 2);
}

TEST_F(TrafficPanelTest, AveragesCountTheBytesOfASpanInWhichTheTotalsWrapped) {
  std::int64_t now = 20000;
  TrafficPanel panel([&] { return now; });
  panel.RtcHttpClient1DataIn(0x7FFFFFFF);
  panel.RtcHttpClient1DataOut(0xFFFFFFF0);
  now += 15001;
  panel.RtcHttpClient1DataOut(0);      // the averages start from these totals
  panel.RtcHttpClient1DataOut(15376);  // out passes 2^32
  now += 15001;
  panel.RtcHttpClient1DataIn(30720);  // in passes 2^31: the signed total turns negative
  EXPECT_LT(panel.BytesIn(), 0);
  EXPECT_EQ(panel.BytesOut(), 15360);
  // The row is not cleared first: the end of the longer averages before stays.
  const std::string shown = kPanel + "Avg in/out:2.00/1.00";
  EXPECT_EQ(screen.Row(4).substr(0, shown.size()), shown);
}

TEST(TrafficPanel, CurrencyTextHasTwoDecimals) {
  EXPECT_EQ(CurrencyText(2), "2.00");
  EXPECT_EQ(CurrencyText(0.005), "0.01");
  EXPECT_EQ(CurrencyText(1234567.891), "1234567.89");  // the "C" locale groups nothing
  EXPECT_EQ(CurrencyText(-1.5), "-1.50");
}

}  // namespace
}  // namespace tolva
