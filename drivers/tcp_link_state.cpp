#include "drivers/tcp_link_state.h"

// The kernel's own TCP headers: glibc's struct tcp_info stops before tcpi_bytes_received.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

#include <algorithm>

namespace tolva {
namespace {

// Probes the link is given before the kernel ends the connection by itself. The watch judges
// a link far sooner (StatementWatch); this only ends a link nobody watches any more.
inline constexpr int kProbesBeforeTheKernelGivesUp = 9;

class TcpKernel final : public LinkKernel {
 public:
  bool ProbeEvery(int socket, std::chrono::seconds interval) override {
    const int seconds = static_cast<int>(std::clamp<std::chrono::seconds::rep>(
        interval.count(), 1, 32767));  // the kernel's range for both times
    const int on = 1;
    return ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds) == 0 &&
           ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds) == 0 &&
           ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &kProbesBeforeTheKernelGivesUp,
                        sizeof kProbesBeforeTheKernelGivesUp) == 0;
  }

  void ProbeNow(int socket) override {
    // Setting the idle time again restarts the keep-alive timer from the time the link has
    // been silent already: once that passes the idle time, the timer fires at once and
    // sends a probe.
    int seconds = 0;
    socklen_t size = sizeof seconds;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, &size) == 0) {
      (void)::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
    }
  }

  std::optional<LinkState> Read(int socket) override {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
    LinkState state;
    // Kernels older than 4.1 fill less of the structure and count no bytes: there the rows
    // alone show an answer arriving.
    constexpr socklen_t kWithBytes = offsetof(tcp_info, tcpi_bytes_received) +
                                     sizeof info.tcpi_bytes_received;
    if (size >= kWithBytes) state.bytes_crossed = info.tcpi_bytes_acked + info.tcpi_bytes_received;
    // A byte of data received counts as a sign of life although the kernel does not count
    // it as an acknowledgement received (nor does it, in bulk, take the time of one).
    state.silent = std::chrono::milliseconds(std::min(info.tcpi_last_data_recv,
                                                      info.tcpi_last_ack_recv));
    return state;
  }
};

}  // namespace

std::shared_ptr<LinkKernel> TcpLinkKernel() {
  static const std::shared_ptr<LinkKernel> kernel = std::make_shared<TcpKernel>();
  return kernel;
}

}  // namespace tolva
