#ifndef TOLVA_DRIVERS_LOSSY_PATH_TESTING_H_
#define TOLVA_DRIVERS_LOSSY_PATH_TESTING_H_

// A slow network path that loses packets, for the database fault tests (header-only, test
// code only). This kernel has no netem; instead the kernel hands each packet of the path to
// this object (NFQUEUE), which drops some and lets the rest on late. Built where
// libnetfilter_queue is (TOLVA_HAVE_NETFILTER_QUEUE); elsewhere it is never active.

#include <netinet/in.h>  // before the kernel headers the queue library brings in
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <thread>

#ifdef TOLVA_HAVE_NETFILTER_QUEUE
#include <linux/netfilter.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#endif

#include "drivers/link_faults_testing.h"

namespace tolva::testing {

// While it lives, every TCP packet to or from local port `port` on loopback (both ways of
// every connection to a server there) is dropped with probability `loss`, and the rest are
// let on `delay` ± `jitter` (evenly spread) after they came, never before one that came
// before them (both ways share one queue, whose hook names no way): the kernel's TCP sees a path with that one-way delay and loss, and resends, backs
// off and measures its round trips as on one. Needs root, iptables and the kernel's NFQUEUE;
// active() says whether the path is in place.
class LossyPath {
 public:
  using Clock = std::chrono::steady_clock;

  LossyPath(std::uint16_t port, std::chrono::milliseconds delay, std::chrono::milliseconds jitter,
            double loss)
      : port_(port), delay_(delay), jitter_(jitter), loss_(loss) {
#ifdef TOLVA_HAVE_NETFILTER_QUEUE
    static std::atomic<unsigned> instances{0};
    queue_ = 20000 + (static_cast<unsigned>(::getpid()) % 2000) * 16 + instances++ % 16;
    if (::geteuid() != 0 || !Open()) return;
    active_ = Rule("-I", "--dport") && Rule("-I", "--sport");
    if (!active_) {
      Rule("-D", "--dport");
      return;
    }
    thread_ = std::thread([this] { Run(); });
#endif
  }
  ~LossyPath() {
#ifdef TOLVA_HAVE_NETFILTER_QUEUE
    if (active_) {
      Rule("-D", "--dport");
      Rule("-D", "--sport");
    }
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (queue_handle_ != nullptr) nfq_destroy_queue(queue_handle_);
    if (handle_ != nullptr) nfq_close(handle_);
#endif
  }
  LossyPath(const LossyPath&) = delete;
  LossyPath& operator=(const LossyPath&) = delete;

  bool active() const { return active_; }
  // Packets dropped and let on so far.
  std::uint64_t dropped() const { return dropped_; }
  std::uint64_t passed() const { return passed_; }

 private:
#ifdef TOLVA_HAVE_NETFILTER_QUEUE
  struct Held {
    std::uint32_t id;
    Clock::time_point due;
  };

  bool Open() {
    handle_ = nfq_open();
    if (handle_ == nullptr) return false;
    queue_handle_ = nfq_create_queue(handle_, static_cast<std::uint16_t>(queue_), &Came, this);
    if (queue_handle_ == nullptr || nfq_set_mode(queue_handle_, NFQNL_COPY_META, 0) < 0) {
      return false;
    }
    (void)nfq_set_queue_maxlen(queue_handle_, 1 << 16);
    // Packets come faster than a test drops or lets them on only in bursts: room for them.
    (void)nfnl_rcvbufsiz(nfq_nfnlh(handle_), 1 << 24);
    const int on = 1;
    (void)::setsockopt(nfq_fd(handle_), SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof on);
    return true;
  }

  bool Rule(const char* action, const char* which) const {
    return Shell(std::string("iptables -w ") + action + " INPUT -i lo -p tcp " + which + " " +
                 std::to_string(port_) + " -j NFQUEUE --queue-num " + std::to_string(queue_) +
                 " --queue-bypass 2>/dev/null");  // should the queue be gone, the path is clear
  }

  static int Came(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* self) {
    auto& path = *static_cast<LossyPath*>(self);
    const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
    if (header == nullptr) return 0;
    const std::uint32_t id = ntohl(header->packet_id);
    if (std::uniform_real_distribution<double>(0, 1)(path.random_) < path.loss_) {
      ++path.dropped_;
      nfq_set_verdict(path.queue_handle_, id, NF_DROP, 0, nullptr);
      return 0;
    }
    const long long j = std::chrono::microseconds(path.jitter_).count();
    const std::chrono::microseconds spread(
        std::uniform_int_distribution<long long>(-j, j)(path.random_));
    const auto due = std::max(path.last_due_, Clock::now() + path.delay_ + spread);
    path.last_due_ = due;
    path.held_.push_back(Held{id, due});
    return 0;
  }

  void Run() {
    const int fd = nfq_fd(handle_);
    alignas(8) char buffer[1 << 16];
    while (!stop_) {
      int wait_ms = 20;
      if (!held_.empty()) {
        const auto until = held_.front().due - Clock::now();
        wait_ms = static_cast<int>(std::clamp<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until).count(), 0, 20));
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, wait_ms) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) nfq_handle_packet(handle_, buffer, static_cast<int>(n));
      }
      const auto now = Clock::now();
      while (!held_.empty() && held_.front().due <= now) {
        nfq_set_verdict(queue_handle_, held_.front().id, NF_ACCEPT, 0, nullptr);
        held_.pop_front();
        ++passed_;
      }
    }
    // Whatever is still held goes on at once.
    for (const Held& h : held_) nfq_set_verdict(queue_handle_, h.id, NF_ACCEPT, 0, nullptr);
  }

  nfq_handle* handle_ = nullptr;
  nfq_q_handle* queue_handle_ = nullptr;
  std::deque<Held> held_;  // the thread's only, in order of `due`
  Clock::time_point last_due_;
  std::mt19937_64 random_{std::random_device{}()};
  std::thread thread_;
  unsigned queue_ = 0;
#endif
  const std::uint16_t port_;
  const std::chrono::milliseconds delay_;
  const std::chrono::milliseconds jitter_;
  const double loss_;
  bool active_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> passed_{0};
};

}  // namespace tolva::testing

#endif  // TOLVA_DRIVERS_LOSSY_PATH_TESTING_H_
