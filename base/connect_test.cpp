/*
 * Tests UniqueFd and ConnectWithin on real descriptors and loopback sockets. UniqueFd is judged by
 * whether the kernel still knows each descriptor. ConnectWithin is tried against a listening port,
 * a closed port and an unknown address family, which covers its success, refused-connection and
 * socket-failure outcomes.
 */
#include "base/connect.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace tolva {
namespace {

using namespace std::chrono_literals;

// F_GETFD fails on a descriptor that is not open and changes nothing, so it tells whether a close
// happened.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItOwnsExactlyOnce) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  {
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd moved = std::move(read_end);
    EXPECT_FALSE(read_end);
    EXPECT_EQ(moved.get(), pipe_fds[0]);
    // The reset must close the read end at once; the write end is then closed by the scope's end.
    moved.reset(pipe_fds[1]);
    EXPECT_FALSE(IsOpen(pipe_fds[0]));
    EXPECT_TRUE(IsOpen(pipe_fds[1]));
  }
  EXPECT_FALSE(IsOpen(pipe_fds[1]));
}

// A loopback listener on a port of the kernel's choosing; `listening` false leaves the port
// closed again, so that connecting to it is refused.
struct Loopback {
  explicit Loopback(bool listening) {
    socket_.reset(socket(AF_INET, SOCK_STREAM, 0));
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address_;
    // sin_port is still zero, so the kernel picks a free port, and getsockname writes the chosen
    // port back into address_.
    bind(socket_.get(), reinterpret_cast<sockaddr*>(&address_), sizeof address_);
    getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address_), &length);
    if (listening) {
      listen(socket_.get(), 1);
    } else {
      socket_.reset();
    }
    info_.ai_family = AF_INET;
    info_.ai_socktype = SOCK_STREAM;
    // info_ points into this object, so a copy of info_ is usable only while its Loopback lives.
    info_.ai_addr = reinterpret_cast<sockaddr*>(&address_);
    info_.ai_addrlen = sizeof address_;
  }
  UniqueFd socket_;
  sockaddr_in address_{};
  addrinfo info_{};
};

TEST(ConnectWithin, ConnectsNonBlockingOrSaysWhy) {
  Loopback open(true);
  // Starts true so that the check shows ConnectWithin cleared it.
  bool socket_failed = true;
  UniqueFd fd = ConnectWithin(open.info_, 1000ms, &socket_failed);
  ASSERT_TRUE(fd);
  EXPECT_FALSE(socket_failed);
  EXPECT_TRUE(fcntl(fd.get(), F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);

  Loopback closed(false);
  // Reset so that the errno checked is the one ConnectWithin left.
  errno = 0;
  EXPECT_FALSE(ConnectWithin(closed.info_, 1000ms, &socket_failed));
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_FALSE(socket_failed);

  addrinfo no_such_family = open.info_;
  // No such family exists, so socket() itself fails before any connect.
  no_such_family.ai_family = -1;
  EXPECT_FALSE(ConnectWithin(no_such_family, 1000ms, &socket_failed));
  EXPECT_TRUE(socket_failed);
}

}  // namespace
}  // namespace tolva
