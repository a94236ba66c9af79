#include "drivers/tcp_link_state.h"

// The kernel's own TCP headers: glibc's struct tcp_info stops before tcpi_bytes_received.
#include <linux/tcp.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

#include <algorithm>

namespace tolva {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The kernel's rules for TCP_USER_TIMEOUT (Linux 6.x), which let it alone judge a path:
//   - an idle link (nothing of its own unacknowledged, as while the database works, or while
//     the database's answer comes in) is probed once it has been silent for TCP_KEEPIDLE,
//     then every TCP_KEEPINTVL; with a user timeout set, TCP_KEEPCNT is ignored, and the
//     link is ended (ETIMEDOUT, a reset sent) once nothing at all has come for the user
//     timeout with a probe unanswered. Any answer to a probe starts the count again;
//   - while data of its own waits for an acknowledgement, no probe is sent: the link is
//     ended once the oldest unacknowledged data has waited the user timeout, however many
//     times it was resent meanwhile (the last resend is timed to end there);
//   - data it cannot send because the peer's window stays shut (a database that takes none
//     of a statement) ends the link once the window has been shut for the user timeout,
//     although the peer answers the window probes. A database reads a statement as it comes,
//     so only a frozen one does that.
// The kernel closes the link then, and its TCP_INFO stays readable through a duplicate of the
// socket that outlives the client library's close: state TCP_CLOSE, silent for at least the
// user timeout, and the probes or resends still counted. A reset or the end of the stream
// from the database, on a live path, comes well within it.

// A segment is sent six times (five resends) within 1 + 2 + 4 + 8 + 16 times the link's
// retransmission time-out: ten unanswered tries in a row on a path that loses a fifth of its
// packets each way happen about once in 30,000 times; six, about once in 500.
inline constexpr int kResendSpans = 31;
inline constexpr milliseconds kLeastResend{200};  // the kernel's own least
inline constexpr milliseconds kMostResend = seconds(10);
// About ten probes in the horizon; the kernel counts them in whole seconds.
inline constexpr int kProbesPerHorizon = 10;

// tcpi_state of an open and of a closed link (the kernel's TCP_ESTABLISHED and TCP_CLOSE,
// which its exported headers lack).
inline constexpr unsigned kOpen = 1;
inline constexpr unsigned kClosed = 7;

bool ReadInfo(int socket, tcp_info& info, socklen_t& size) {
  size = sizeof info;
  return ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) == 0;
}

// The resend time-out the link's measured round trips call for, before any back-off: a
// horizon set from a backed-off one would grow with every loss on a path that is dead.
milliseconds ResendAfter(const tcp_info& info) {
  const auto measured = duration_cast<milliseconds>(std::chrono::microseconds(
      static_cast<std::int64_t>(info.tcpi_rtt) + 4 * static_cast<std::int64_t>(info.tcpi_rttvar)));
  return std::clamp(measured, kLeastResend, kMostResend);
}

class TcpKernel final : public LinkKernel {
 public:
  milliseconds Guard(int socket, milliseconds limit) override {
    tcp_info info{};
    socklen_t size = 0;
    if (!ReadInfo(socket, info, size)) return milliseconds(0);
    const seconds horizon = duration_cast<seconds>(
        std::max({limit, milliseconds(kLeastHorizon), kResendSpans * ResendAfter(info)}) + seconds(1) -
        milliseconds(1));  // whole seconds, rounded up
    const int user_timeout = static_cast<int>(milliseconds(horizon).count());
    int current = 0;
    socklen_t current_size = sizeof current;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &current, &current_size) == 0 &&
        current == user_timeout) {
      return horizon;  // set again, the probe interval would restart the keep-alive timer
    }
    const int probe_every = static_cast<int>(std::clamp<seconds::rep>(
        horizon.count() / kProbesPerHorizon, 1, 32767));  // the kernel's range
    const int on = 1;
    const bool set =
        ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
        ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &probe_every, sizeof probe_every) == 0 &&
        ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &probe_every, sizeof probe_every) == 0 &&
        ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout,
                     sizeof user_timeout) == 0;
    return set ? milliseconds(horizon) : milliseconds(0);
  }

  std::optional<LinkState> Read(int socket) override {
    tcp_info info{};
    socklen_t size = 0;
    if (!ReadInfo(socket, info, size)) return std::nullopt;
    LinkState state;
    constexpr socklen_t kWithWindow = offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd;
    // Kernels older than 4.1 fill less of the structure and count no bytes: there the rows
    // alone show an answer arriving.
    constexpr socklen_t kWithBytes = offsetof(tcp_info, tcpi_bytes_received) +
                                     sizeof info.tcpi_bytes_received;
    if (size >= kWithBytes) state.bytes_crossed = info.tcpi_bytes_acked + info.tcpi_bytes_received;
    // A byte of data received counts as a sign of life although the kernel does not count
    // it as an acknowledgement received (nor does it, in bulk, take the time of one).
    state.silent = milliseconds(std::min(info.tcpi_last_data_recv, info.tcpi_last_ack_recv));
    state.resend_after = std::clamp(
        duration_cast<milliseconds>(std::chrono::microseconds(info.tcpi_rto)), kLeastResend,
        kMostResend);
    state.sending = info.tcpi_unacked > 0 || info.tcpi_backoff > 0 ||
                    (size >= kWithWindow && info.tcpi_notsent_bytes > 0);
    state.answering = info.tcpi_state == kOpen && !state.sending && info.tcpi_probes == 0;
    int user_timeout = 0;
    socklen_t timeout_size = sizeof user_timeout;
    if (info.tcpi_state != kClosed ||
        ::getsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, &timeout_size) != 0 ||
        user_timeout <= 0) {
      return state;
    }
    const milliseconds horizon(user_timeout);
    const milliseconds unsent(info.tcpi_last_data_sent);
    if (state.silent >= horizon && info.tcpi_probes > 0) {
      state.ended = LinkState::Ended::kProbesUnanswered;
    } else if (state.silent >= horizon && info.tcpi_retransmits > 0) {
      state.ended = LinkState::Ended::kDataUnacknowledged;
    } else if (size >= kWithWindow && info.tcpi_snd_wnd == 0 && info.tcpi_notsent_bytes > 0 &&
               unsent >= horizon) {
      state.ended = LinkState::Ended::kWindowShut;
    }
    state.waited = state.ended == LinkState::Ended::kWindowShut ? unsent : state.silent;
    return state;
  }
};

}  // namespace

// The numeric text of an IPv4 or IPv6 address; empty for any other.
std::string NumericAddress(const sockaddr* a) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  } else if (a->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
  }
  return text;
}

LinkEnd LocalEnd(int socket) {
  sockaddr_storage addr{};
  socklen_t size = sizeof addr;
  LinkEnd end;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return end;
  end.address = NumericAddress(reinterpret_cast<const sockaddr*>(&addr));
  if (addr.ss_family == AF_INET) end.port = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) end.port = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return end;
}

std::shared_ptr<LinkKernel> TcpLinkKernel() {
  static const std::shared_ptr<LinkKernel> kernel = std::make_shared<TcpKernel>();
  return kernel;
}

}  // namespace tolva
