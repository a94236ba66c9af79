#ifndef TOLVA_BASE_TEST_LOG_CAPTURE_H_
#define TOLVA_BASE_TEST_LOG_CAPTURE_H_

// Test helper (header-only): routes the process log into memory while it lives.

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace tolva::testing {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    log::Install(std::make_shared<spdlog::logger>("Main", sink_));
  }
  ~LogCapture() { log::Install(nullptr); }

  // Every entry so far, as "info <text>" or "error <text>".
  std::vector<std::string> Lines() {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }

  // True when some entry contains `part`.
  bool Has(const std::string& part) {
    for (const auto& line : Lines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex lines_mutex;
    std::vector<std::string> lines;  // guarded by lines_mutex
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::string level(spdlog::level::to_string_view(msg.level).data(),
                        spdlog::level::to_string_view(msg.level).size());
      std::lock_guard lock(lines_mutex);
      lines.push_back(level + " " + std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace tolva::testing

#endif  // TOLVA_BASE_TEST_LOG_CAPTURE_H_
