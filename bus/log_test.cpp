/*
 * Checks that Message and Error reach an installed logger at info and error level, and that
 * entries before Install and after Install(nullptr) are dropped.
 */
#include "bus/log.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace tolva::log {
namespace {

TEST(MainLog, EntriesReachTheInstalledLoggerOnlyWhileInstalled) {
  Message("dropped before install");

  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  auto logger = std::make_shared<spdlog::logger>("Main", sink);
  // Level name and text only, so the whole output can be compared exactly.
  logger->set_pattern("%l %v");
  Install(logger);
  Message("Sending (1): 100% done");
  Error("Heartbeat too late");
  Install(nullptr);
  Message("dropped after uninstall");

  EXPECT_EQ(out.str(), "info Sending (1): 100% done\nerror Heartbeat too late\n");
}

}  // namespace
}  // namespace tolva::log
