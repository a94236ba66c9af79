#ifndef TOLVA_DRIVERS_TCP_LINK_PROXY_H_
#define TOLVA_DRIVERS_TCP_LINK_PROXY_H_

// A TCP proxy for the database fault tests (header-only, test code only). It sits between
// the server and the real MariaDB, forwards every byte as it comes, and on request fails
// the way networks and database hosts do: it cuts every connection, lets them go silent,
// refuses new ones, or carries bytes slowly either way. Given several database ports it
// takes turns between them, connection by connection, as a load balancer in front of a
// cluster does. It knows nothing of the protocol it carries.
//
// It listens on a loopback address of its choosing, so that a server configured with a
// host name alone (port 3306) can be pointed at it: 127.0.0.2 is loopback too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolva::testing {

class TcpLinkProxy {
 public:
  // Forwards listen_host:listen_port (0: a free port) to 127.0.0.1:target_port.
  TcpLinkProxy(std::string listen_host, std::uint16_t listen_port, std::uint16_t target_port)
      : TcpLinkProxy(std::move(listen_host), listen_port, std::vector{target_port}) {}
  // Forwards each new connection to the next of `target_ports` on 127.0.0.1, in turn.
  TcpLinkProxy(std::string listen_host, std::uint16_t listen_port,
               const std::vector<std::uint16_t>& target_ports)
      : listen_host_(std::move(listen_host)) {
    for (const std::uint16_t port : target_ports) targets_.push_back(Address("127.0.0.1", port));
    Listen(listen_port);
  }
  // Forwards each new connection to `target_port` of the next of `target_hosts` (loopback
  // addresses), in turn: servers that listen on the same port of two addresses.
  TcpLinkProxy(std::string listen_host, std::uint16_t listen_port,
               const std::vector<std::string>& target_hosts, std::uint16_t target_port)
      : listen_host_(std::move(listen_host)) {
    for (const std::string& host : target_hosts) targets_.push_back(Address(host, target_port));
    Listen(listen_port);
  }

  ~TcpLinkProxy() {
    StopListening();
    Cut();
    std::vector<std::shared_ptr<Link>> links;
    {
      std::lock_guard lock(mutex_);
      links.swap(links_);
    }
    for (auto& link : links) {
      link->up.join();
      link->down.join();
      ::close(link->client);
      ::close(link->server);
    }
  }

  TcpLinkProxy(const TcpLinkProxy&) = delete;
  TcpLinkProxy& operator=(const TcpLinkProxy&) = delete;

  // False when the address could not be bound (the test should then skip).
  bool listening() const { return port_ != 0; }
  const std::string& host() const { return listen_host_; }
  std::uint16_t port() const { return port_; }

  // Closes both ends of every connection so far, as a database restart or a firewall that
  // resets connections does. New connections work.
  void Cut() {
    for (auto& link : Links()) {
      link->dead = true;
      ::shutdown(link->client, SHUT_RDWR);
      ::shutdown(link->server, SHUT_RDWR);
    }
  }

  // Every connection so far stops carrying bytes, both ways and for good, without closing:
  // a network path that died without a word. New connections work.
  void Silence() {
    for (auto& link : Links()) link->dead = true;
  }

  // Refused: the address stops listening, so a connect fails at once, as with a database
  // that is down. Accepting: it listens again.
  void SetRefusing(bool refusing) {
    if (refusing) {
      StopListening();
    } else if (port_ != 0 && listen_fd_ < 0) {
      Listen(port_);
    }
  }

  // From now on the database's bytes are read as soon as it sends them, so its writes end
  // at once, and handed on at `bytes_per_second` at most, as over a slow or busy path. The
  // client's bytes still go at once. 0: at full speed again.
  void SetDownRate(std::size_t bytes_per_second) { down_rate_ = bytes_per_second; }
  // From now on the server's bytes cross to the database at `bytes_per_second` at most, the
  // rest waiting in the server's kernel as on a slow path: a long statement's write takes its
  // time, the server's kernel sees its bytes acknowledged only as the path carries them, and
  // the database has its last bytes only when the path has carried them. (The proxy's own
  // buffer is kept small, or the kernel would grow it and take the whole statement at once,
  // as a forwarder that buffers does.) 0: at full speed again.
  void SetUpRate(std::size_t bytes_per_second) {
    up_rate_ = bytes_per_second;
    for (auto& link : Links()) {
      const int bytes = kPacedBuffer;
      ::setsockopt(link->client, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
  }

  // Connections accepted so far.
  int accepted() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(links_.size());
  }

 private:
  static constexpr auto kTick = std::chrono::milliseconds(50);
  // What the proxy's kernel holds of the server's bytes when they are paced.
  static constexpr int kPacedBuffer = 64 * 1024;

  struct Link {
    int client = -1;
    int server = -1;
    std::atomic<bool> dead{false};
    std::thread up;    // client -> database
    std::thread down;  // database -> client
  };

  static sockaddr_in Address(const std::string& host, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    return addr;
  }

  void Listen(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, listen_host_.c_str(), &addr.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 256) != 0) {
      ::close(fd);
      return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen_fd_ = fd;
    acceptor_ = std::thread([this, fd] { Accept(fd); });
  }

  void StopListening() {
    if (listen_fd_ < 0) return;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    listen_fd_ = -1;
  }

  std::vector<std::shared_ptr<Link>> Links() {
    std::lock_guard lock(mutex_);
    return links_;
  }

  void Accept(int listen_fd) {
    for (;;) {
      const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;  // shut down
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in target = targets_[next_target_++ % targets_.size()];
      if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      auto link = std::make_shared<Link>();
      link->client = client;
      link->server = server;
      link->up = std::thread([this, link] {
        Pump(*link, link->client, link->server, &up_rate_, /*paced=*/true);
      });
      link->down = std::thread([this, link] { Pump(*link, link->server, link->client, &down_rate_); });
      std::lock_guard lock(mutex_);
      links_.push_back(std::move(link));
    }
  }

  // Forwards `from` to `to` until either end closes or the link dies; a silenced link
  // reads nothing more, so the peers' bytes wait in their kernels as on a dead path. With a
  // rate (bytes per second, when `rate` is given and not 0) everything `from` sends is read
  // at once and held here, and handed on a tick's share at a time; `paced`, only what was
  // held is handed on before more is read.
  static void Pump(Link& link, int from, int to, const std::atomic<std::size_t>* rate,
                   bool paced = false) {
    std::vector<char> buffer(64 * 1024);
    std::string held;       // read; handed on from `done` on
    std::size_t done = 0;
    bool from_open = true;
    auto last = std::chrono::steady_clock::now();
    while (!link.dead && (from_open || done < held.size())) {
      const std::size_t per_second = rate != nullptr ? rate->load() : 0;
      const bool holding = paced && per_second > 0 && done < held.size();
      if (!from_open || holding) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a tick's share
      } else {
        pollfd p{from, POLLIN, 0};
        const int wait = done < held.size() ? 10 : static_cast<int>(kTick.count());
        if (::poll(&p, 1, wait) > 0) {
          if (link.dead) return;
          const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
          if (n <= 0) {
            from_open = false;
          } else {
            held.append(buffer.data(), static_cast<std::size_t>(n));
          }
        }
      }
      const auto now = std::chrono::steady_clock::now();
      std::size_t share = held.size() - done;
      if (share == 0) {
        last = now;  // a share is earned only while bytes wait
        continue;
      }
      if (per_second > 0) {
        const auto elapsed = std::chrono::duration<double>(now - last).count();
        share = std::min(share, static_cast<std::size_t>(elapsed * static_cast<double>(per_second)));
        if (share == 0) continue;  // `last` stays: the share grows until a byte is due
      }
      last = now;
      for (std::size_t sent = 0; sent < share;) {
        const ssize_t m = ::send(to, held.data() + done + sent, share - sent, MSG_NOSIGNAL);
        if (m <= 0) return;
        sent += static_cast<std::size_t>(m);
      }
      done += share;
      if (done == held.size()) {
        held.clear();
        done = 0;
      }
    }
    if (!link.dead) ::shutdown(to, SHUT_WR);  // pass the end of the stream on
  }

  const std::string listen_host_;
  std::vector<sockaddr_in> targets_;  // set before the acceptor starts
  std::size_t next_target_ = 0;  // the acceptor's only
  std::atomic<std::size_t> down_rate_{0};
  std::atomic<std::size_t> up_rate_{0};
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Link>> links_;
};

}  // namespace tolva::testing

#endif  // TOLVA_DRIVERS_TCP_LINK_PROXY_H_
