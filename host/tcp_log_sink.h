#ifndef TOLVA_HOST_TCP_LOG_SINK_H_
#define TOLVA_HOST_TCP_LOG_SINK_H_

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/unique_fd.h"

namespace tolva {

// A log sink that sends formatted entries to a log viewer over TCP without ever blocking
// the logging thread: the socket is non-blocking, entries the socket cannot take at once wait
// in a bounded backlog (dropped whole past it), and after a send error the sink stays silent
// (no reconnect on the caller's thread). Thread-safe (spdlog's base_sink lock).
class TcpLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Connects to host:port within `timeout`; returns nullptr when that fails.
  static std::shared_ptr<TcpLogSink> Connect(const std::string& host, int port,
                                             std::chrono::milliseconds timeout);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  // Backlog kept while the viewer is slow; beyond it new entries are dropped.
  static constexpr std::size_t kMaxPending = 64 * 1024;

  explicit TcpLogSink(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // empty once the connection is given up
  std::string pending_;
};

}  // namespace tolva

#endif  // TOLVA_HOST_TCP_LOG_SINK_H_
