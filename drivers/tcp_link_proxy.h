#ifndef TOLVA_DRIVERS_TCP_LINK_PROXY_H_
#define TOLVA_DRIVERS_TCP_LINK_PROXY_H_

// A TCP proxy for the database fault tests (header-only, test code only). It sits between
// the server and the real MariaDB, forwards every byte as it comes, and on request fails
// the way networks and database hosts do: it cuts every connection, lets them go silent, or
// refuses new ones. It knows nothing of the protocol it carries.
//
// It listens on a loopback address of its choosing, so that a server configured with a
// host name alone (port 3306) can be pointed at it: 127.0.0.2 is loopback too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
      : listen_host_(std::move(listen_host)), target_port_(target_port) {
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

  // Connections accepted so far.
  int accepted() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(links_.size());
  }

 private:
  static constexpr auto kTick = std::chrono::milliseconds(50);

  struct Link {
    int client = -1;
    int server = -1;
    std::atomic<bool> dead{false};
    std::thread up;    // client -> database
    std::thread down;  // database -> client
  };

  void Listen(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, listen_host_.c_str(), &addr.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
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
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      target.sin_port = htons(target_port_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      auto link = std::make_shared<Link>();
      link->client = client;
      link->server = server;
      link->up = std::thread([link] { Pump(*link, link->client, link->server); });
      link->down = std::thread([link] { Pump(*link, link->server, link->client); });
      std::lock_guard lock(mutex_);
      links_.push_back(std::move(link));
    }
  }

  // Forwards `from` to `to` until either end closes or the link dies; a silenced link
  // reads nothing more, so the peers' bytes wait in their kernels as on a dead path.
  static void Pump(Link& link, int from, int to) {
    char buffer[64 * 1024];
    while (!link.dead) {
      pollfd p{from, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(kTick.count())) <= 0) continue;
      if (link.dead) return;
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      for (ssize_t sent = 0; sent < n;) {
        const ssize_t m = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
        if (m <= 0) return;
        sent += m;
      }
    }
    if (!link.dead) ::shutdown(to, SHUT_WR);  // pass the end of the stream on
  }

  const std::string listen_host_;
  const std::uint16_t target_port_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Link>> links_;
};

}  // namespace tolva::testing

#endif  // TOLVA_DRIVERS_TCP_LINK_PROXY_H_
