/*
 * Checks the log session through a real spdlog logger writing to a string stream. Entries arrive
 * only between Install and Install(nullptr), text goes out verbatim, control bytes become "?", and
 * Bounded cuts a peer's text at kPeerTextLogBound.
 */
#include "base/log.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <string>

namespace tolva::log {
namespace {

TEST(MainLog, EntriesReachTheInstalledLoggerOnlyWhileInstalled) {
  Message("dropped before install");

  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  auto logger = std::make_shared<spdlog::logger>("Main", sink);
  // Level name, a space, then the text, which is why each expected line starts with "info " or
  // "error ".
  logger->set_pattern("%l %v");
  Install(logger);
  Message("Sending (1): 100% done");
  // Through a format these braces would be replaced; the expected output shows them unchanged.
  Message("{} and {0} are text, not a format");
  Error("Heartbeat too late");
  Install(nullptr);
  Message("dropped after uninstall");

  EXPECT_EQ(out.str(),
            "info Sending (1): 100% done\ninfo {} and {0} are text, not a format\n"
            "error Heartbeat too late\n");
}

TEST(MainLog, ControlBytesShowAsQuestionMarks) {
  std::ostringstream out;
  auto logger = std::make_shared<spdlog::logger>(
      "Main", std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  // The "|" marks where each entry ends, so a byte turned into "?" at the end still shows.
  logger->set_pattern("%v|");
  Install(logger);
  const struct {
    std::string text, shown;
  } cases[] = {
      // A requester that would end the entry and paint the reader's terminal.
      {"EMR-REQUEST-CID:3100000000250:peer\x1b[2J\r\nerror: forged",
       "EMR-REQUEST-CID:3100000000250:peer?[2J??error: forged"},
      {std::string("nul\0tab\tdel\x7f", 12), "nul?tab?del?"},
      {"Thai \xCA\xC1\xAA\xD2\xC2 stays", "Thai \xCA\xC1\xAA\xD2\xC2 stays"},
  };
  for (const auto& c : cases) Message(c.text);
  Install(nullptr);
  std::string expected;
  for (const auto& c : cases) expected += c.shown + "|\n";
  EXPECT_EQ(out.str(), expected);
}

// A peer's text is logged whole up to the bound; past it, its start and its full size.
TEST(MainLog, APeersTextIsBoundedWithItsFullSizeAfterTheCut) {
  const std::string start(kPeerTextLogBound, 'a');
  const auto size = [](std::size_t n) { return "... (" + std::to_string(n) + " bytes in all)"; };
  const struct {
    std::string text, shown;
  } cases[] = {
      {"", ""},
      {"EMR-REQUEST-CID:3100000000250:peer-7", "EMR-REQUEST-CID:3100000000250:peer-7"},
      {start, start},
      {start + "b", start + size(kPeerTextLogBound + 1)},
      {start + std::string(5 << 20, 'b'), start + size(kPeerTextLogBound + (5 << 20))},
  };
  for (const auto& c : cases) EXPECT_EQ(Bounded(c.text), c.shown) << c.text.size();
}

}  // namespace
}  // namespace tolva::log
