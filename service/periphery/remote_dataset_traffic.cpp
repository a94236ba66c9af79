#include "service/periphery/remote_dataset_traffic.h"

#include <monetary.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

#include "service/console_screen.h"

namespace tolva {
namespace {

inline constexpr int kPanelColumn = 55;
inline constexpr int kInRow = 1;
inline constexpr int kOutRow = 2;
inline constexpr int kAverageRow = 4;
inline constexpr std::int64_t kAverageSpanMs = 15000;
inline constexpr double kAverageSpanSeconds = kAverageSpanMs / 1000;
inline constexpr double kKilo = 1024;

void WritePanelRow(int row, const std::string& text) {
  ScreenTransaction screen;
  const CursorPosition saved = screen->CursorPos();
  screen->GotoXY(kPanelColumn, row);
  screen->TextColor(console_color::kBrightWhite);
  screen->WriteText(text);
  screen->GotoXY(saved.x, saved.y);
}

}  // namespace

std::string CurrencyText(double value) {
  std::array<char, 128> buf{};
  ssize_t n = strfmon(buf.data(), buf.size(), "%.2n", value);
  if (n >= 0) return std::string(buf.data(), static_cast<std::size_t>(n));
  // Only a value too wide for the buffer gets here; plain digits still say it.
  std::snprintf(buf.data(), buf.size(), "%.2f", value);
  return buf.data();
}

std::int64_t SteadyTickMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TrafficPanel::TrafficPanel(TickSource tick) : tick_(std::move(tick)) {}

void TrafficPanel::RtcHttpClient1DataIn(std::size_t bytes) { Update(bytes, true); }
void TrafficPanel::RtcHttpClient1DataOut(std::size_t bytes) { Update(bytes, false); }

std::int32_t TrafficPanel::BytesIn() const {
  MutexLock lock(mu_);
  return static_cast<std::int32_t>(bytes_in_);
}

std::int32_t TrafficPanel::BytesOut() const {
  MutexLock lock(mu_);
  return static_cast<std::int32_t>(bytes_out_);
}

void TrafficPanel::Update(std::size_t bytes, bool in) {
  // Held across the screen writes too, so two calls' events never show their rows out of
  // the order in which the counters changed.
  MutexLock lock(mu_);
  std::uint32_t& total = in ? bytes_in_ : bytes_out_;
  // The counters are 32-bit totals since start and wrap, as every reader expects.
  total += static_cast<std::uint32_t>(bytes);
  WritePanelRow(in ? kInRow : kOutRow, (in ? "Data in  : " : "Data out : ") +
                                           CurrencyText(static_cast<std::int32_t>(total) / kKilo) +
                                           "K");

  // The last refresh starts at tick 0, so the first event of a process that has been up for
  // more than 15 s shows the averages at once.
  std::int64_t now = tick_();
  if (now - last_traffic_tick_ <= kAverageSpanMs) return;
  const std::uint32_t span_in = bytes_in_ - last_bytes_in_;
  const std::uint32_t span_out = bytes_out_ - last_bytes_out_;
  const double avg_in = span_in / kAverageSpanSeconds / kKilo;
  const double avg_out = span_out / kAverageSpanSeconds / kKilo;
  WritePanelRow(kAverageRow, "Avg in/out:" + CurrencyText(avg_in) + "/" + CurrencyText(avg_out));
  last_bytes_in_ = bytes_in_;
  last_bytes_out_ = bytes_out_;
  last_traffic_tick_ = now;
}

}  // namespace tolva
