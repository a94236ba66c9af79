#ifndef TOLVA_SERVICE_PERIPHERY_REMOTE_DATASET_TRAFFIC_H_
#define TOLVA_SERVICE_PERIPHERY_REMOTE_DATASET_TRAFFIC_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/mutex.h"
#include "base/thread_annotations.h"


namespace tolva {

// The value in the locale's currency format with two decimals (strfmon "%.2n", from the
// process's LC_MONETARY): "2.00" in the "C" locale.
std::string CurrencyText(double value);

// Milliseconds since an arbitrary fixed point (the system's boot), never going back.
std::int64_t SteadyTickMs();

// The traffic panel at column 55 of the screen: the bytes the remote-data HTTP client has
// received and sent since the process started, in kilobytes on rows 1 and 2, and on row 4 the
// kilobytes per second of the last span, refreshed by the first data event more than 15 s
// after the last refresh. The averages always divide by 15, however long the span really was.
// Thread-safe: events from several calls update the counters one at a time.
class TrafficPanel {
 public:
  using TickSource = std::function<std::int64_t()>;

  // `tick` gives the time in milliseconds (default SteadyTickMs); the counters and the last
  // refresh time start at 0. The panel writes on the process's console (Console()).
  explicit TrafficPanel(TickSource tick = SteadyTickMs);
  TrafficPanel(const TrafficPanel&) = delete;
  TrafficPanel& operator=(const TrafficPanel&) = delete;

  // The received-data and sent-data events of the HTTP client: add the bytes (the totals wrap
  // in 32 bits), rewrite row 1 ("Data in  : ") or row 2 ("Data out : ") in bright white, and
  // maybe row 4 ("Avg in/out:"), each row as one screen transaction. The averages count the
  // bytes of the span modulo 2^32, so a total that wrapped during the span still gives
  // the bytes that really passed. The cursor is put back; the colour stays bright white.
  void RtcHttpClient1DataIn(std::size_t bytes);
  void RtcHttpClient1DataOut(std::size_t bytes);

  std::int32_t BytesIn() const EXCLUDES(mu_);
  std::int32_t BytesOut() const EXCLUDES(mu_);

 private:
  void Update(std::size_t bytes, bool in) EXCLUDES(mu_);

  // The totals are kept unsigned so that they wrap without overflow; BytesIn() and
  // BytesOut() show them as the signed 32-bit numbers they stand for.
  TickSource tick_;
  mutable Mutex mu_;
  std::uint32_t bytes_in_ GUARDED_BY(mu_) = 0;          // BytesIn
  std::uint32_t bytes_out_ GUARDED_BY(mu_) = 0;         // BytesOut
  std::uint32_t last_bytes_in_ GUARDED_BY(mu_) = 0;     // LastBytesIn
  std::uint32_t last_bytes_out_ GUARDED_BY(mu_) = 0;    // LastBytesOut
  std::int64_t last_traffic_tick_ GUARDED_BY(mu_) = 0;  // LastTrafficTick
};

}  // namespace tolva

#endif  // TOLVA_SERVICE_PERIPHERY_REMOTE_DATASET_TRAFFIC_H_
