// The server's log from end to end when peers publish texts of any size on its channel: with
// a small LOG_MAX_SIZE, big texts and requests whose requester name or citizen ID runs to a
// megabyte leave the history before them in the log, and no file passes its bound by more
// than one line that shows a peer's text cut.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "tests/keld_harness.h"

namespace tolva::testing {
namespace {

constexpr std::uint64_t kLogMaxBytes = 1 << 20;  // LOG_MAX_SIZE=1M
constexpr int kLogMaxFiles = 3;
// A line that shows a peer's text cut: its time, name and level, the thread's words, the
// bound and the size after the cut.
constexpr std::uint64_t kBoundedLine = log::kPeerTextLogBound + 256;
constexpr auto kWait = 120s;
const std::string kCid = "3100000000004";  // no visits: the patient tables and DONE

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(KeldLogBounds, BigTextsFromPeersKeepTheLogsBoundsAndItsHistory) {
  KeldSite site("keld_log_", "log-" + std::to_string(::getpid()), "",
                "LOG_MAX_SIZE=1M\nLOG_MAX_FILES=" + std::to_string(kLogMaxFiles) + "\n");
  ASSERT_EQ(site.failure(), "");
  Peer& peer = site.peer();
  const std::string& channel = site.channel_topic();
  // Under the peer's lock: the texts it has received so far.
  const auto pongs_over = [&](std::size_t n) {
    return [&channel, n](const std::vector<Received>& r) {
      return CountTexts(r, channel, "PONG:") > n;
    };
  };

  // The history: a request answered, then a PING.
  const std::string requester = site.Request(kCid);
  ASSERT_TRUE(site.WaitForAnswer(requester, kCid, kWait));
  peer.Send(channel, "PING");
  ASSERT_TRUE(peer.WaitFor(pongs_over(0), kWait));

  // A request from a name of 1 MB (answered on a topic nobody listens to) and two texts of
  // 5 MB that are no request; the PING after them is handled once they are.
  const std::string long_name(1 << 20, 'n');
  const std::string big[] = {"big-1:" + std::string(5 << 20, 'x'),
                             "big-2:" + std::string(5 << 20, 'y')};
  peer.Send(channel, "EMR-REQUEST-CID:" + kCid + ":" + long_name);
  // A citizen ID with a megabyte of blanks after its digits passes its check and finds the
  // patient: its answer texts carry the ID as it came.
  const std::string padded_id = kCid + std::string(1 << 20, ' ');
  peer.Send(channel, "EMR-REQUEST-CID:" + padded_id + ":" + requester);
  for (const std::string& text : big) peer.Send(channel, text);
  peer.Send(channel, "PING");
  ASSERT_TRUE(peer.WaitFor(pongs_over(1), kWait));
  // The long name's answer goes out on its own send thread: its closing text ends it.
  const std::string done_line =
      "DoSendDestinationMessage:" + log::Bounded(PrivateTopicOf(long_name)) +
      ":EMR-RESPONSE-CID-DONE:" + kCid + ":";
  const auto history = [&] {
    std::string all;
    for (const fs::path& f : site.LogFiles()) all += ReadAll(f);
    return all;
  };
  const std::string padded_done_line = "DoSendDestinationMessage:" + PrivateTopicOf(requester) +
                                       ":EMR-RESPONSE-CID-DONE:" + log::Bounded(padded_id) + ":";
  for (int i = 0; i < 300 && (history().find(done_line) == std::string::npos ||
                              history().find(padded_done_line) == std::string::npos);
       ++i) {
    std::this_thread::sleep_for(100ms);
  }

  const std::vector<fs::path> files = site.LogFiles();
  std::cout << "[ figure ] log files after two 5 MB texts, a 1 MB requester name and a 1 MB "
               "citizen ID:";
  for (const fs::path& f : files) {
    std::cout << " " << f.filename().string() << "=" << fs::file_size(f);
  }
  std::cout << "\n";
  EXPECT_LE(files.size(), static_cast<std::size_t>(kLogMaxFiles) + 1);
  for (const fs::path& f : files) {
    EXPECT_LE(fs::file_size(f), kLogMaxBytes + kBoundedLine) << f;
  }

  const std::string log = history();
  const std::string receive = "RabbitMQ Receive Message : ";
  const std::string whole[] = {
      receive + "EMR-REQUEST-CID:" + kCid + ":" + requester + "\n",
      "TPelmoDM:WexmorEvent:EMR-REQUEST-CID:" + kCid + ":" + requester + "\n",
      receive + "PING\n",
      "TPelmoDM:WexmorEvent:PING\n",
      done_line,
      padded_done_line,
  };
  for (const std::string& line : whole) EXPECT_NE(log.find(line), std::string::npos) << line;
  // A text past the bound: its start, then its full size.
  const std::string cut[] = {big[0], big[1], "EMR-REQUEST-CID:" + kCid + ":" + long_name};
  for (const std::string& text : cut) {
    const std::string shown = text.substr(0, log::kPeerTextLogBound) + "... (" +
                              std::to_string(text.size()) + " bytes in all)\n";
    EXPECT_NE(log.find(receive + shown), std::string::npos) << text.substr(0, 8);
    EXPECT_NE(log.find("TPelmoDM:WexmorEvent:" + shown), std::string::npos) << text.substr(0, 8);
  }
}

}  // namespace
}  // namespace tolva::testing
