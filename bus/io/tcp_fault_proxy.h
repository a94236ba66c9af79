#ifndef TOLVA_BUS_IO_TCP_FAULT_PROXY_H_
#define TOLVA_BUS_IO_TCP_FAULT_PROXY_H_

// A TCP proxy for fault tests (header-only, test code only). It sits between a STOMP client
// and a real broker, forwards every byte, and on request misbehaves the way networks and
// brokers do: it cuts every connection, lets connections go silent, reads the client's
// bytes slowly, injects bytes towards the client, refuses a message over a size limit, or a
// SEND the login may not make, with an ERROR frame the way RabbitMQ does, and carries a
// chosen SEND to another destination, so that the real broker refuses it in its own way.
// It reads the frame structure of both directions so that it acts between frames, never
// inside one: the client's with a reading of its own, the broker's with the client's own
// parser (whose frames the broker may send with a peer's headers, see stomp_parser.h).

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "bus/stomp_parser.h"
#include "bus/stomp_test_util.h"

namespace tolva::stomp::testing {

class TcpFaultProxy {
 public:
  // Forwards 127.0.0.1:port() to target_host:target_port. `receive_buffer` (bytes, 0: the
  // system's default) bounds what the proxy's kernel takes from a client before the
  // client's own writes wait; a small one makes SetUploadRate bite at once.
  explicit TcpFaultProxy(std::uint16_t target_port = 61613, int receive_buffer = 0)
      : target_port_(target_port) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (receive_buffer > 0) {
      setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in addr = Loopback(0);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(listen_fd_, 64);
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~TcpFaultProxy() {
    stop_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    Cut();
    std::vector<std::shared_ptr<Link>> links;
    {
      MutexLock lock(mutex_);
      links.swap(links_);
    }
    for (auto& link : links) {
      link->up.join();
      link->down.join();
      close(link->client);
      close(link->broker);
    }
    close(listen_fd_);
  }

  TcpFaultProxy(const TcpFaultProxy&) = delete;
  TcpFaultProxy& operator=(const TcpFaultProxy&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const { return "stomp://127.0.0.1:" + std::to_string(port_); }

  // Closes both ends of every connection so far, as a broker restart or a firewall does.
  void Cut() {
    for (auto& link : Links()) {
      link->dead = true;
      shutdown(link->client, SHUT_RDWR);
      shutdown(link->broker, SHUT_RDWR);
    }
  }

  // Every connection so far stops carrying bytes, in both directions and for good, without
  // closing: a link that died without a word. New connections work.
  void Silence() {
    for (auto& link : Links()) link->dead = true;
  }

  // The first connection to reach its n-th SEND (from 1) dies like Silence() just before it
  // would carry it; later connections work. 0 switches this off.
  void SilenceAtSend(int n) { silence_at_send_ = n; }

  // A SEND whose body begins with `prefix` is not carried, nor anything after it on its
  // connection: once the broker has confirmed what came before, the client gets an ERROR
  // with `message` and `body` and both ends are closed, the way RabbitMQ answers a frame the
  // login has no right to. So are the first `times` such SENDs over all connections (0:
  // every one); the others are carried.
  void RefuseSends(std::string prefix, std::string message, std::string body, int times = 0) {
    MutexLock lock(mutex_);
    refused_ = {std::move(prefix), ErrorFrame(message, body), times == 0 ? -1 : times};
  }

  // A SEND whose body begins with `prefix` is carried with `destination` (as it goes on the
  // wire, escaped) in place of its own, as if the client had asked for it; so are the first
  // `times` such SENDs over all connections (0: every one), the others go unchanged. The
  // broker answers it as it answers a SEND there: refuses it, for instance, when no such
  // exchange exists.
  void RedirectSends(std::string prefix, std::string destination, int times = 0) {
    MutexLock lock(mutex_);
    redirected_ = {std::move(prefix), std::move(destination), times == 0 ? -1 : times};
  }

  // While set, new connections are closed as soon as they are accepted, like a broker that
  // is down.
  void SetRefusing(bool refusing) { refusing_ = refusing; }

  // Bytes per second read from each client (0: as fast as they come), like a slow link.
  void SetUploadRate(std::size_t bytes_per_second) { upload_rate_ = bytes_per_second; }

  // How a message over the size limit is refused.
  enum class Refusal {
    // The broker first confirms what came before it, then the client gets an ERROR frame
    // and both ends are closed.
    kAtOnce,
    // As RabbitMQ does: the frames after it are still read, and those that publish nothing
    // (BEGIN, COMMIT, DISCONNECT) are answered at once, but no later SEND is published or
    // confirmed. `error_delay` after the refused SEND, unless the client's DISCONNECT has
    // had the connection closed before, each receipt owed for a later SEND fails with an
    // ERROR "Processing error", and then the ERROR about the size comes.
    kLater,
  };
  // A SEND whose body is larger is not forwarded but refused. 0: no limit.
  void SetMaxMessageBytes(std::size_t bytes, Refusal how = Refusal::kAtOnce,
                          std::chrono::milliseconds error_delay = std::chrono::milliseconds(300)) {
    refuse_later_ = how == Refusal::kLater;
    error_delay_ = error_delay;
    max_message_bytes_ = bytes;
  }

  // Writes `bytes` to every live client, between two frames of the broker.
  void InjectToClients(const std::string& bytes) {
    for (auto& link : Links()) {
      while (!link->dead) {
        {
          std::lock_guard lock(link->client_write);
          if (!link->mid_frame) {
            WriteAll(link->client, bytes);
            break;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

  // Connections accepted so far.
  int accepted() {
    MutexLock lock(mutex_);
    return static_cast<int>(links_.size());
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  static constexpr auto kTick = std::chrono::milliseconds(100);

  struct Link {
    int client = -1;
    int broker = -1;
    std::atomic<bool> dead{false};
    std::atomic<bool> refusing{false};  // a SEND is being refused at once
    std::string refusal;                // its ERROR frame; set by the up thread before refusing
    std::mutex owed_mutex;
    std::set<std::string> owed;  // receipts of the SEND frames carried, not yet passed back
    bool refusal_due = false;    // the ERROR goes once nothing is owed
    std::mutex client_write;     // whole frames towards the client
    bool mid_frame = false;      // part of a frame the client skips has gone (client_write)
    std::thread up;              // client -> broker
    std::thread down;            // broker -> client
  };

  // What happens to the SENDs whose body begins with `prefix`.
  struct SendRule {
    std::string prefix;  // "" matches nothing
    std::string what;    // the ERROR frame of RefuseSends, the destination of RedirectSends
    int turns = 0;       // SENDs it still applies to; -1: every one
  };

  // One frame of the client's (or one heart-beat end-of-line) at the start of a byte stream.
  struct FrameInfo {
    std::size_t length = 0;  // 0: not complete yet
    std::string command;     // "" for a heart-beat
    std::size_t body_bytes = 0;
    std::string receipt;  // the receipt it asks for ("" for none)
  };

  static sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
  }

  static bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  static std::string HeaderValue(std::string_view head, std::string_view name, bool last = false) {
    const std::string key = "\n" + std::string(name) + ":";
    std::size_t at = last ? head.rfind(key) : head.find(key);
    if (at == std::string_view::npos) return {};
    at += key.size();
    std::size_t end = head.find('\n', at);
    std::string value(head.substr(at, end == std::string_view::npos ? end : end - at));
    if (!value.empty() && value.back() == '\r') value.pop_back();
    return value;
  }

  static FrameInfo NextFrame(std::string_view data) {
    FrameInfo f;
    if (data.starts_with("\n")) return {1, "", 0, ""};
    if (data.starts_with("\r\n")) return {2, "", 0, ""};
    std::size_t head_end = data.find("\n\n");
    std::size_t body_start = head_end + 2;
    const std::size_t crlf = data.find("\n\r\n");
    if (crlf != std::string_view::npos && (head_end == std::string_view::npos || crlf < head_end)) {
      head_end = crlf;
      body_start = crlf + 3;
    }
    if (head_end == std::string_view::npos) return f;
    const std::string_view head = data.substr(0, head_end + 1);
    f.command = std::string(head.substr(0, head.find_first_of("\r\n")));
    f.receipt = HeaderValue(head, "receipt");
    // The client's frames (the broker's go through the client's own parser, Down).
    const std::string length = HeaderValue(head, "content-length", /*last=*/true);
    std::size_t counted = 0;
    const char* const length_end = length.data() + length.size();
    if (!length.empty() && std::from_chars(length.data(), length_end, counted).ptr == length_end) {
      f.body_bytes = counted;
      if (data.size() < body_start + f.body_bytes + 1) return f;
    } else {
      const std::size_t nul = data.find('\0', body_start);
      if (nul == std::string_view::npos) return f;
      f.body_bytes = nul - body_start;
    }
    f.length = body_start + f.body_bytes + 1;
    return f;
  }

  std::vector<std::shared_ptr<Link>> Links() {
    MutexLock lock(mutex_);
    return links_;
  }

  void Accept() {
    while (!stop_) {
      int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      if (refusing_) {
        close(client);
        continue;
      }
      int broker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in target = Loopback(target_port_);
      if (connect(broker, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(broker);
        close(client);
        continue;
      }
      auto link = std::make_shared<Link>();
      link->client = client;
      link->broker = broker;
      link->up = std::thread([this, link] { Up(*link); });
      link->down = std::thread([this, link] { Down(*link); });
      MutexLock lock(mutex_);
      links_.push_back(std::move(link));
    }
  }

  // Waits until `fd` has bytes or the link's state may have changed.
  bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(kTick.count())) > 0;
  }

  static std::string ErrorFrame(const std::string& message, const std::string& body) {
    return "ERROR\nmessage:" + message +
           "\ncontent-type:text/plain\ncontent-length:" + std::to_string(body.size()) + "\n\n" +
           body + '\0';
  }

  // The ERROR frame RabbitMQ answers a message of `size` bytes over its limit with.
  std::string TooLargeError(std::size_t size) const {
    return ErrorFrame("Message too large", "message size " + std::to_string(size) +
                                               " is larger than configured max size " +
                                               std::to_string(max_message_bytes_.load()));
  }

  enum class Rule { kRefuse, kRedirect };
  // Whether the rule applies to the SEND `frame` (whose body is its last `body_bytes` bytes
  // before the NUL), counting it as one of its turns; its `what` then goes to `what`.
  bool TakeTurn(Rule which, std::string_view frame, std::size_t body_bytes, std::string& what) {
    const std::string_view body = frame.substr(frame.size() - body_bytes - 1, body_bytes);
    MutexLock lock(mutex_);
    SendRule& rule = which == Rule::kRefuse ? refused_ : redirected_;
    if (rule.prefix.empty() || rule.turns == 0 || !body.starts_with(rule.prefix)) return false;
    if (rule.turns > 0) --rule.turns;
    what = rule.what;
    return true;
  }

  // The frame with the value of its (first) destination header replaced.
  static std::string WithDestination(std::string_view frame, std::string_view destination) {
    constexpr std::string_view kHeader = "\ndestination:";
    std::size_t at = frame.find(kHeader);
    if (at == std::string_view::npos) return std::string(frame);
    at += kHeader.size();
    std::size_t end = frame.find('\n', at);
    if (end == std::string_view::npos) return std::string(frame);
    if (end > at && frame[end - 1] == '\r') --end;
    return std::string(frame.substr(0, at)) + std::string(destination) +
           std::string(frame.substr(end));
  }

  // Stops carrying the client's frames and has `error` sent to it once the broker has
  // confirmed every SEND carried before (RabbitMQ may confirm them out of order, so each
  // receipt is waited for).
  void RefuseAtOnce(Link& link, std::string error) {
    link.refusal = std::move(error);
    std::lock_guard lock(link.owed_mutex);
    link.refusing = true;
    if (link.owed.empty()) {
      SendRefusal(link);
    } else {
      link.refusal_due = true;  // Down() sends it with the last receipt owed
    }
  }

  // The refusal's ERROR to the client, then both ends closed.
  static void SendRefusal(Link& link) {
    {
      std::lock_guard lock(link.client_write);
      WriteAll(link.client, link.refusal);
    }
    shutdown(link.client, SHUT_RDWR);
    shutdown(link.broker, SHUT_RDWR);
  }

  void Up(Link& link) {
    std::string pending;
    std::vector<char> buffer(kChunk);
    int sends = 0;
    bool publishing_dead = false;   // a SEND was refused the RabbitMQ way (Refusal::kLater)
    std::size_t refused_bytes = 0;  // its size
    std::chrono::steady_clock::time_point error_at;
    int receipts_owed = 0;  // of SEND frames dropped since
    while (!stop_) {
      if (link.dead || link.refusing) {
        std::this_thread::sleep_for(kTick);
        continue;
      }
      if (publishing_dead && std::chrono::steady_clock::now() >= error_at) {
        {
          std::lock_guard lock(link.client_write);
          std::string errors;
          for (int i = 0; i < receipts_owed; ++i) {
            errors += std::string("ERROR\nmessage:Processing error\n\nProcessing error") + '\0';
          }
          WriteAll(link.client, errors + TooLargeError(refused_bytes));
        }
        shutdown(link.client, SHUT_RDWR);
        shutdown(link.broker, SHUT_RDWR);
        return;
      }
      if (!Readable(link.client)) continue;
      const std::size_t rate = upload_rate_;
      const std::size_t want = rate == 0 ? kChunk : std::max<std::size_t>(1, rate / 10);
      ssize_t n = recv(link.client, buffer.data(), std::min(want, kChunk), 0);
      if (n <= 0) {
        shutdown(link.broker, SHUT_WR);
        return;
      }
      pending.append(buffer.data(), static_cast<std::size_t>(n));
      for (FrameInfo f = NextFrame(pending); f.length > 0 && !link.dead; f = NextFrame(pending)) {
        if (f.command == "SEND" && publishing_dead) {
          receipts_owed += f.receipt.empty() ? 0 : 1;
          pending.erase(0, f.length);
          continue;
        }
        if (f.command == "SEND") {
          ++sends;
          int at = silence_at_send_;
          if (at > 0 && sends == at && silence_at_send_.compare_exchange_strong(at, 0)) {
            link.dead = true;
            break;
          }
          const std::string_view frame = std::string_view(pending).substr(0, f.length);
          std::string what;
          if (TakeTurn(Rule::kRefuse, frame, f.body_bytes, what)) {
            RefuseAtOnce(link, std::move(what));
            break;
          }
          if (TakeTurn(Rule::kRedirect, frame, f.body_bytes, what)) {
            pending.replace(0, f.length, WithDestination(frame, what));
            f = NextFrame(pending);
          }
          if (max_message_bytes_ > 0 && f.body_bytes > max_message_bytes_ && refuse_later_) {
            refused_bytes = f.body_bytes;
            publishing_dead = true;
            error_at = std::chrono::steady_clock::now() + error_delay_.load();
            pending.erase(0, f.length);
            continue;
          }
          if (max_message_bytes_ > 0 && f.body_bytes > max_message_bytes_) {
            RefuseAtOnce(link, TooLargeError(f.body_bytes));
            break;
          }
        }
        if (f.command == "SEND" && !f.receipt.empty()) {
          std::lock_guard lock(link.owed_mutex);
          link.owed.insert(f.receipt);
        }
        WriteAll(link.broker, std::string_view(pending).substr(0, f.length));
        pending.erase(0, f.length);
      }
      if (rate != 0) std::this_thread::sleep_for(kTick);
    }
  }

  // What the client's parser makes of the broker's bytes: the receipts that come back, and
  // the client's texts that come back with their receipt header to its own subscription.
  struct DownSink : FrameSink {
    explicit DownSink(Link& l) : link(l) {}
    Link& link;
    std::vector<std::string> receipts;  // of the frames read since the last look
    std::set<std::string> echoed;  // kept once received, as the client keeps them
    void OnFrame(Frame& frame) override {
      const std::string* id = frame.Find(frame.command == "RECEIPT" ? "receipt-id" : "receipt");
      if (id == nullptr) return;
      if (frame.command == "RECEIPT") {
        receipts.push_back(*id);
      } else if (frame.command == "MESSAGE" && ReceiptOwed(*id) == OwedReceipt::kSecret) {
        echoed.insert(*id);
      }
    }
    void OnFrameSkipped(const SkippedFrame&) override {}
    void OnFrameError(FrameError) override {}
    OwedReceipt ReceiptOwed(std::string_view id) override {
      if (echoed.contains(std::string(id))) return OwedReceipt::kKnown;
      std::lock_guard lock(link.owed_mutex);
      return link.owed.contains(std::string(id)) ? OwedReceipt::kSecret : OwedReceipt::kNone;
    }
  };

  void Down(Link& link) {
    std::string pending;
    std::vector<char> buffer(kChunk);
    DownSink sink(link);
    FrameParser parser(sink);
    while (!stop_) {
      if (link.dead) {
        std::this_thread::sleep_for(kTick);
        continue;
      }
      if (!Readable(link.broker)) continue;
      ssize_t n = recv(link.broker, buffer.data(), kChunk, 0);
      if (n <= 0) {
        shutdown(link.client, SHUT_RDWR);
        return;
      }
      pending.append(buffer.data(), static_cast<std::size_t>(n));
      if (link.dead) continue;
      // Whole frames go as they are read (a frame the client skips, as it comes); bytes
      // that are no frame at all go as they come.
      const std::size_t ready = parser.failed() ? pending.size() : parser.feed(Bytes(pending));
      {
        std::lock_guard lock(link.client_write);
        WriteAll(link.client, std::string_view(pending).substr(0, ready));
        link.mid_frame = parser.skipping();
      }
      pending.erase(0, ready);
      std::vector<std::string> receipts;
      receipts.swap(sink.receipts);
      for (const std::string& id : receipts) {
        std::lock_guard lock(link.owed_mutex);
        link.owed.erase(id);
        if (link.refusal_due && link.owed.empty()) {
          link.refusal_due = false;
          SendRefusal(link);
          return;
        }
      }
    }
  }

  const std::uint16_t target_port_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> refusing_{false};
  std::atomic<int> silence_at_send_{0};
  std::atomic<std::size_t> upload_rate_{0};
  std::atomic<std::size_t> max_message_bytes_{0};
  std::atomic<bool> refuse_later_{false};
  std::atomic<std::chrono::milliseconds> error_delay_{std::chrono::milliseconds(300)};
  std::thread acceptor_;
  Mutex mutex_;
  std::vector<std::shared_ptr<Link>> links_ GUARDED_BY(mutex_);
  SendRule refused_ GUARDED_BY(mutex_);
  SendRule redirected_ GUARDED_BY(mutex_);
};

}  // namespace tolva::stomp::testing

#endif  // TOLVA_BUS_IO_TCP_FAULT_PROXY_H_
