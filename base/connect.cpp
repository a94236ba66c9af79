/*
 * Connects a socket within a time bound in three steps: a non-blocking connect, a poll for
 * writability and an SO_ERROR read for the outcome. Every failure after the socket exists closes
 * it through `failed` and leaves errno set.
 */
#include "base/connect.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace tolva {

UniqueFd ConnectWithin(const addrinfo& address, std::chrono::milliseconds timeout,
                       bool* socket_failed) {
  // Cleared first, so that a true left by an earlier call cannot survive a failed connect.
  if (socket_failed != nullptr) *socket_failed = false;
  UniqueFd fd(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                       address.ai_protocol));
  if (!fd) {
    if (socket_failed != nullptr) *socket_failed = true;
    return fd;
  }
  // Closing must not overwrite the errno that says why the attempt failed.
  const auto failed = [&fd](int error) {
    fd.reset();
    errno = error;
    return UniqueFd();
  };
  // A connect can finish at once, and then no poll is needed.
  if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) return failed(errno);
  pollfd p{fd.get(), POLLOUT, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  // Zero ready descriptors means the whole timeout passed with the attempt still pending.
  if (ready == 0) return failed(ETIMEDOUT);
  if (ready < 0) return failed(errno);
  // Writable means the attempt ended; SO_ERROR says how.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return failed(errno);
  if (error != 0) return failed(error);
  return fd;
}

}  // namespace tolva
