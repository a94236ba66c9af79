#include "host/tcp_log_sink.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tolva {
namespace {

// Opens a non-blocking TCP connection to one address, waiting at most `timeout`.
int ConnectOne(const addrinfo& a, std::chrono::milliseconds timeout) {
  const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) return -1;
  if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0) return fd;
  if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1 &&
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
      return fd;
    }
  }
  ::close(fd);
  return -1;
}

}  // namespace

std::shared_ptr<TcpLogSink> TcpLogSink::Connect(const std::string& host, int port,
                                                std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return nullptr;
  int fd = -1;
  for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) fd = ConnectOne(*a, timeout);
  ::freeaddrinfo(list);
  if (fd < 0) return nullptr;
  return std::shared_ptr<TcpLogSink>(new TcpLogSink(fd));
}

TcpLogSink::~TcpLogSink() {
  if (fd_ >= 0) ::close(fd_);
}

void TcpLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (fd_ < 0) return;
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  // A viewer that is behind loses whole entries once the backlog is full; entries are never
  // cut, so the stream stays one entry per line.
  if (pending_.size() + formatted.size() <= kMaxPending) {
    pending_.append(formatted.data(), formatted.size());
  }
  while (!pending_.empty()) {
    const ssize_t n = ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      pending_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      ::close(fd_);
      fd_ = -1;
      pending_.clear();
      return;
    }
  }
}

}  // namespace tolva
