/*
 * Opens one TCP connection at setup, then on each log entry formats it, appends it to the unsent
 * backlog and sends as much as a non-waiting send takes.
 */
#include "host/tcp_log_sink.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "base/connect.h"

namespace tolva {

std::shared_ptr<TcpLogSink> TcpLogSink::Connect(const std::string& host, int port,
                                                std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return nullptr;
  UniqueFd fd;
  // Tries the resolved addresses in order, stopping at the first one ConnectWithin connects.
  for (addrinfo* a = list; a != nullptr && !fd; a = a->ai_next) fd = ConnectWithin(*a, timeout);
  ::freeaddrinfo(list);
  if (!fd) return nullptr;
  return std::shared_ptr<TcpLogSink>(new TcpLogSink(std::move(fd)));
}

void TcpLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (!fd_) return;
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  // A viewer that is behind loses whole entries once the backlog is full; entries are never
  // cut, so the stream stays one entry per line.
  if (pending_.size() + formatted.size() <= kMaxPending) {
    pending_.append(formatted.data(), formatted.size());
  }
  while (!pending_.empty()) {
    const ssize_t n =
        ::send(fd_.get(), pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // A partial send drops only the bytes sent, so entries keep their order and stay whole.
      pending_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The rest waits for the next entry; flush_ does nothing, so a logger that goes quiet leaves
      // it unsent.
      return;
    } else {
      fd_.reset();
      pending_.clear();
      return;
    }
  }
}

}  // namespace tolva
