#include "host/diagnostic_log.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spdlog/logger.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/app_util.h"

namespace tolva {
namespace {

// A listening socket on a free loopback port.
struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

TEST(DiagnosticLog, TargetsThatGiveNoLog) {
  const int closed_port = Listener().port;  // closed again at once: refused
  const std::string targets[] = {
      "",
      "none",
      "file:",
      "file:/dev/null",                           // a device, possibly the console
      "file:" + ProgramLogFileName(),             // the file deleted at start
      "file:" + ProgramFileName() + "/keld.log",  // under a regular file: cannot be made
      "tcp:127.0.0.1",
      "tcp::4228",
      "tcp:127.0.0.1:99999",
      "tcp:127.0.0.1:42x",
      "tcp:127.0.0.1:" + std::to_string(closed_port),
      "TCP()",
  };
  for (const auto& t : targets) EXPECT_EQ(MakeMainLogger(t, "tolva-keld"), nullptr) << t;
  EXPECT_FALSE(std::filesystem::exists(ProgramLogFileName()));
  EXPECT_NE(MakeMainLogger("stderr", "tolva-keld"), nullptr);
}

TEST(DiagnosticLog, FileTargetAppendsEntriesAtOnce) {
  const std::string path =
      ::testing::TempDir() + "/keld-diag-" + std::to_string(::getpid()) + ".log";
  std::filesystem::remove(path);
  auto logger = MakeMainLogger("file:" + path, "tolva-keld");
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->name(), "Main");
  logger->info("EnterProcess");
  logger->error("Heartbeat too late");
  std::ifstream in(path);  // read while the logger is alive: entries are flushed as written
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(" tolva-keld [Main] info: EnterProcess\n"), std::string::npos);
  EXPECT_NE(text.str().find(" tolva-keld [Main] error: Heartbeat too late\n"), std::string::npos);
  std::filesystem::remove(path);
}

TEST(DiagnosticLog, ViewerReceivesEntriesAndItsLossIsSilent) {
  Listener viewer;
  auto logger = MakeMainLogger("tcp:127.0.0.1:" + std::to_string(viewer.port), "keld");
  ASSERT_NE(logger, nullptr);
  const int conn = ::accept(viewer.fd, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  logger->info("PING from peer");
  char buf[256] = {};
  const ssize_t n = ::recv(conn, buf, sizeof buf - 1, 0);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buf, static_cast<std::size_t>(n)).find("[Main] info: PING from peer\n"),
            std::string::npos);
  ::close(conn);
  for (int i = 0; i < 100; ++i) logger->info("after the viewer left");  // no throw, no signal
}

}  // namespace
}  // namespace tolva
