#ifndef TOLVA_BUS_IO_FAKE_STOMP_SERVER_H_
#define TOLVA_BUS_IO_FAKE_STOMP_SERVER_H_

// A tiny STOMP broker stand-in for tests (header-only, test code only): it listens on an
// ephemeral loopback port, records every frame each client sends, answers CONNECT with a
// configurable reply (some with another one), answers every frame that asks for a receipt
// (and closes after DISCONNECT, as a broker does) unless told not to, optionally sends
// heart-beats, and lets a test push raw bytes.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "bus/stomp_parser.h"
#include "bus/stomp_test_util.h"

namespace tolva::stomp::testing {

class FakeStompServer {
 public:
  struct Received {
    int connection;  // 0 for the first accepted connection, 1 for the next, ...
    Frame frame;
  };

  // `connected_reply` is written verbatim after every CONNECT ("" writes nothing).
  explicit FakeStompServer(std::string connected_reply =
                               std::string("CONNECTED\nversion:1.2\nheart-beat:1000,0\n\n") + '\0',
                           bool send_heartbeats = true)
      : reply_(std::move(connected_reply)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(listen_fd_, 16);
    acceptor_ = std::thread([this] { Accept(); });
    if (send_heartbeats) beater_ = std::thread([this] { Beat(); });
  }

  ~FakeStompServer() {
    stop_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    if (beater_.joinable()) beater_.join();
    {
      MutexLock lock(mutex_);
      for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : readers_) t.join();
    for (int fd : fds_) close(fd);
    close(listen_fd_);
  }

  std::uint16_t port() const { return port_; }
  std::string url() const { return "stomp://127.0.0.1:" + std::to_string(port_); }

  // Writes raw bytes to the most recent connection.
  void SendRaw(const std::string& bytes) {
    MutexLock lock(mutex_);
    if (!fds_.empty()) (void)!::send(fds_.back(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  // Closes every connection from the server side.
  void DropConnections() {
    MutexLock lock(mutex_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }

  // The next `n` CONNECTs get `reply` in place of the usual one, and their connection is
  // closed after it.
  void AnswerConnectsWith(std::string reply, int n) {
    MutexLock lock(mutex_);
    special_reply_ = std::move(reply);
    special_replies_left_ = n;
  }

  void set_heartbeats(bool on) { beating_ = on; }
  void set_receipts(bool on) { receipts_ = on; }

  // Waits until at least `count` frames arrived (or `timeout` passed); returns all so far.
  std::vector<Received> WaitForFrames(std::size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    MutexLock lock(mutex_);
    changed_.wait_for(mutex_, timeout,
                      [&]() REQUIRES(mutex_) { return received_.size() >= count; });
    return received_;
  }

  int connections() {
    MutexLock lock(mutex_);
    return static_cast<int>(fds_.size());
  }

 private:
  struct Sink : FrameSink {
    FakeStompServer* server;
    int connection;
    int fd;
    void OnFrame(Frame& frame) override {
      if (frame.command == "CONNECT") {
        std::string special;
        {
          MutexLock lock(server->mutex_);
          if (server->special_replies_left_ > 0) {
            --server->special_replies_left_;
            special = server->special_reply_;
          }
        }
        const std::string& reply = special.empty() ? server->reply_ : special;
        if (!reply.empty()) (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (!special.empty()) shutdown(fd, SHUT_RDWR);
      }
      {
        MutexLock lock(server->mutex_);
        server->received_.push_back({connection, frame});
      }
      server->changed_.notify_all();
      const std::string* receipt = frame.Find("receipt");
      if (receipt != nullptr && server->receipts_) {
        const std::string answer = "RECEIPT\nreceipt-id:" + *receipt + "\n\n" + '\0';
        (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        if (frame.command == "DISCONNECT") shutdown(fd, SHUT_RDWR);
      }
    }
    void OnFrameSkipped(const SkippedFrame&) override {}
    void OnFrameError(FrameError) override {}
  };

  void Accept() {
    while (!stop_) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      MutexLock lock(mutex_);
      int index = static_cast<int>(fds_.size());
      fds_.push_back(fd);
      readers_.emplace_back([this, fd, index] { Read(fd, index); });
    }
  }

  void Read(int fd, int index) {
    Sink sink;
    sink.server = this;
    sink.connection = index;
    sink.fd = fd;
    FrameParser parser(sink);
    std::string pending;
    char buffer[65536];
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(n));
      pending.erase(0, parser.feed(Bytes(pending)));
      if (parser.failed()) return;
    }
  }

  void Beat() {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (!beating_) continue;
      MutexLock lock(mutex_);
      for (int fd : fds_) (void)!::send(fd, "\n", 1, MSG_NOSIGNAL);
    }
  }

  const std::string reply_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> beating_{true};
  std::atomic<bool> receipts_{true};
  std::thread acceptor_;
  std::thread beater_;
  Mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<int> fds_ GUARDED_BY(mutex_);
  std::vector<std::thread> readers_ GUARDED_BY(mutex_);  // joined after the acceptor
  std::vector<Received> received_ GUARDED_BY(mutex_);
  std::string special_reply_ GUARDED_BY(mutex_);
  int special_replies_left_ GUARDED_BY(mutex_) = 0;
};

}  // namespace tolva::stomp::testing

#endif  // TOLVA_BUS_IO_FAKE_STOMP_SERVER_H_
