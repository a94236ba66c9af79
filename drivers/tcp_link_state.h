#ifndef TOLVA_DRIVERS_TCP_LINK_STATE_H_
#define TOLVA_DRIVERS_TCP_LINK_STATE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct sockaddr;

namespace tolva {

// What the kernel knows of a session's link to the database, without asking the database.
struct LinkState {
  // Every byte that crossed the link so far, either way: received from the database, or
  // sent to it and acknowledged. An answer arriving shows here before any of its rows is
  // whole, and a long statement on its way, which the database shows idle until its last
  // byte is in, before it has arrived.
  std::uint64_t bytes_crossed = 0;
  // How long since the last sign of the database's host: a byte, an acknowledgement, an
  // answer to one of the kernel's probes.
  std::chrono::milliseconds silent{0};
  // How long the kernel now waits for a segment's acknowledgement before it sends the
  // segment again: its own retransmission time-out, its floor and back-off included.
  std::chrono::milliseconds resend_after{200};
  // Bytes of this side's own are still unsent or unacknowledged, or the kernel is backing
  // off its resends: what comes back from the database's host cannot be judged yet.
  bool sending = false;
  // The link is open and nothing of this side's, data or keep-alive probe, waits for the
  // host: the host answers.
  bool answering = false;
  // Whether the kernel itself ended the link, having waited for the host for the horizon set
  // by LinkKernel::Guard (`waited`): its keep-alive probes went unanswered, the data it sent
  // and resent was never acknowledged, or the host, alive, took none of the data for as
  // long (its receive window stayed shut: the database did not read).
  enum class Ended { kNo, kProbesUnanswered, kDataUnacknowledged, kWindowShut };
  Ended ended = Ended::kNo;
  std::chrono::milliseconds waited{0};
};

// Whatever the round trip, the kernel is given this long at least to judge a path, and a
// look at the database as long to be answered.
inline constexpr std::chrono::seconds kLeastHorizon{10};

// The local end of a TCP socket, numeric ("127.0.0.1", 40112); no port for any other socket.
struct LinkEnd {
  std::string address;
  unsigned port = 0;
};
LinkEnd LocalEnd(int socket);
// The numeric text of an IPv4 or IPv6 address; empty for any other.
std::string NumericAddress(const sockaddr* address);

// The kernel's side of watching a link, apart from the watch so that tests can stand in for
// it. Thread-safe.
class LinkKernel {
 public:
  virtual ~LinkKernel() = default;
  // Has the kernel end `socket`'s link by itself once nothing has come from the database's
  // host for a horizon (returned) although the kernel kept asking, and never before: at
  // least `limit` and 10 s, and long enough for a segment to be sent six times under the
  // kernel's back-off at the link's measured round trip. Called again, it scales the
  // horizon to the round trip as measured by then. 0 when it cannot (not TCP).
  virtual std::chrono::milliseconds Guard(int socket, std::chrono::milliseconds limit) = 0;
  // The link's state; nullopt when the kernel does not say (a local socket, not TCP).
  virtual std::optional<LinkState> Read(int socket) = 0;
};

// The kernel's own: TCP keep-alive probes and TCP_USER_TIMEOUT, and the connection's
// TCP_INFO.
std::shared_ptr<LinkKernel> TcpLinkKernel();

}  // namespace tolva

#endif  // TOLVA_DRIVERS_TCP_LINK_STATE_H_
