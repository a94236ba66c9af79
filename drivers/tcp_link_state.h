#ifndef TOLVA_DRIVERS_TCP_LINK_STATE_H_
#define TOLVA_DRIVERS_TCP_LINK_STATE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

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
};

// The kernel's side of watching a link, apart from the watch so that tests can stand in for
// it. Thread-safe.
class LinkKernel {
 public:
  virtual ~LinkKernel() = default;
  // Has the kernel probe `socket`'s link whenever it has been silent for `interval`, so that
  // a live peer, even one busy for an hour, is heard from at least that often. False when
  // it cannot (a local socket, not TCP).
  virtual bool ProbeEvery(int socket, std::chrono::seconds interval) = 0;
  // Has the kernel probe `socket`'s link now, unless it has data of its own on the way (whose
  // acknowledgement then tells).
  virtual void ProbeNow(int socket) = 0;
  // The link's state; nullopt when the kernel does not say (a local socket, not TCP).
  virtual std::optional<LinkState> Read(int socket) = 0;
};

// The kernel's own: TCP keep-alive probes, and the connection's TCP_INFO.
std::shared_ptr<LinkKernel> TcpLinkKernel();

}  // namespace tolva

#endif  // TOLVA_DRIVERS_TCP_LINK_STATE_H_
