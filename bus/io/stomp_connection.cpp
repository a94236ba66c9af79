#include "bus/io/stomp_connection.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include "base/connect.h"
#include "base/log.h"

namespace tolva::stomp {
namespace {

// Bytes asked of recv() at a time: large enough that a 100 KB MESSAGE takes a few reads.
inline constexpr std::size_t kReadChunk = 64 * 1024;
// The longest end of a header section: LF CR LF, plus the NUL of an empty body.
inline constexpr std::size_t kHeaderEndBytes = 3 + 1;
// How often WaitForReceipt looks at the send queue while nothing else wakes it.
inline constexpr std::chrono::milliseconds kProgressLook{100};
// The write buffer keeps its memory between frames up to this size (an answer item is
// about 100 KB of text).
inline constexpr std::size_t kKeptWriteBuffer = 1024 * 1024;

std::string Errno(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// Connects within `timeout` to the first address of host:port that answers; writes that
// move nothing for `send_timeout` fail.
UniqueFd ConnectTcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds send_timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    throw ConnectionError("cannot resolve " + host + ": " + gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, freeaddrinfo);
  std::string failure = "no address for " + host;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    bool socket_failed = false;
    UniqueFd fd = ConnectWithin(*a, timeout, &socket_failed);
    if (fd) {
      // Blocking from here on; writes are bounded by the send time-out instead.
      fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
      int one = 1;
      setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(send_timeout).count();
      timeval limit{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
      setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      return fd;
    }
    failure = Errno(socket_failed ? "socket" : "connect to " + host + ":" + service);
  }
  throw ConnectionError(failure);
}

// "x,y" of a heart-beat header; missing or malformed parts count as 0 (no heart-beats).
std::pair<long, long> ParseHeartbeat(std::string_view text) {
  long x = 0, y = 0;
  std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return {0, 0};
  auto number = [](std::string_view t, long& out) {
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (ec != std::errc() || end != t.data() + t.size() || out < 0) out = 0;
  };
  number(text.substr(0, comma), x);
  number(text.substr(comma + 1), y);
  return {x, y};
}

// 64 bits no peer can guess.
std::uint64_t RandomBits() {
  std::uint64_t bits = 0;
  auto* out = reinterpret_cast<unsigned char*>(&bits);
  for (std::size_t got = 0; got < sizeof bits;) {
    const ssize_t n = getrandom(out + got, sizeof bits - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ConnectionError(Errno("getrandom"));
    got += static_cast<std::size_t>(n);
  }
  return bits;
}

// A receipt id as NewReceipt writes it: its number, "-" and its random bits in hex.
struct ReceiptId {
  std::uint64_t number = 0;
  std::uint64_t bits = 0;
};
std::optional<ReceiptId> ParseReceiptId(std::string_view text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  ReceiptId id;
  const char* const first = text.data();
  const char* const last = first + text.size();
  auto [number_end, ec1] = std::from_chars(first, first + dash, id.number);
  auto [bits_end, ec2] = std::from_chars(first + dash + 1, last, id.bits, 16);
  if (ec1 != std::errc() || number_end != first + dash || ec2 != std::errc() || bits_end != last) {
    return std::nullopt;
  }
  return id;
}

// Whether `receipts` (number -> random bits) holds `id`.
bool Holds(const std::map<std::uint64_t, std::uint64_t>& receipts, const ReceiptId& id) {
  auto it = receipts.find(id.number);
  return it != receipts.end() && it->second == id.bits;
}

}  // namespace

// The parser's sink: the connection privately owns how frames are handled.
class StompConnection::Receiver : public FrameSink {
 public:
  Receiver(StompConnection& c, const FrameLimits& limits) : c_(c), limits_(limits) {}
  // A skipped frame the connection could not do without: nothing after it counts.
  bool gave_up() const { return gave_up_; }
  void OnFrame(Frame& frame) override {
    if (!gave_up_) c_.OnFrame(frame);
  }
  void OnFrameSkipped(const SkippedFrame& skipped) override {
    if (!c_.OnFrameSkipped(skipped, limits_)) gave_up_ = true;
  }
  void OnFrameError(FrameError error) override { c_.OnFrameError(error); }
  OwedReceipt ReceiptOwed(std::string_view receipt_id) override {
    return c_.ReceiptOwed(receipt_id);
  }

 private:
  StompConnection& c_;
  const FrameLimits limits_;
  bool gave_up_ = false;
};

std::unique_ptr<StompConnection> StompConnection::Open(const ConnectOptions& options,
                                                       MessageHandler on_message) {
  UniqueFd fd =
      ConnectTcp(options.url.host, options.url.port, options.connect_timeout, options.send_timeout);
  std::unique_ptr<StompConnection> c(
      new StompConnection(std::move(fd), std::move(on_message), options.limits));

  std::vector<HeaderField> headers = {{"login", options.login}, {"passcode", options.passcode}};
  for (const auto& [name, value] : options.url.connect_headers) {
    headers.push_back({name, value});
    if (name == "heart-beat")
      c->client_heartbeat_ask_ = std::chrono::milliseconds(ParseHeartbeat(value).second);
  }
  c->WriteFrame("CONNECT", headers, "");

  MutexLock lock(c->mutex_);
  if (!c->changed_.wait_for(c->mutex_, options.connected_timeout,
                            [&c]() REQUIRES(c->mutex_) { return c->connected_ || c->broken_; })) {
    throw ConnectionError("no answer to CONNECT from " + options.url.host);
  }
  if (c->broken_) {
    if (c->broker_error_) throw ConnectRefused(c->broken_reason_, *c->broker_error_);
    c->ThrowBroken();
  }
  // The broker sends every max(its offer, our wish) ms, and only when both are non-zero
  // (STOMP 1.2, "Heart-beating").
  auto [sx, sy] = ParseHeartbeat(c->connected_heartbeat_);
  long ask = static_cast<long>(c->client_heartbeat_ask_.count());
  c->server_heartbeat_ = std::chrono::milliseconds(sx > 0 && ask > 0 ? std::max(sx, ask) : 0);
  (void)sy;  // we send no heart-beats, whatever the broker would accept
  return c;
}

// Owning the socket in a member means a constructor that throws (no thread to be had) still
// closes it.
StompConnection::StompConnection(UniqueFd fd, MessageHandler on_message, FrameLimits limits)
    : fd_(std::move(fd)), on_message_(std::move(on_message)) {
  last_received_ = Clock::now();
  receiver_ = std::thread([this, limits] { ReceiveLoop(limits); });
}

StompConnection::~StompConnection() { Close(); }

void StompConnection::Close() {
  {
    MutexLock lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  // Wakes the receiving thread out of recv(); it then ends on its own.
  shutdown(fd_.get(), SHUT_RDWR);
  if (receiver_.joinable()) receiver_.join();
}

bool StompConnection::broken() const {
  MutexLock lock(mutex_);
  return broken_;
}

std::string StompConnection::failure() const {
  MutexLock lock(mutex_);
  return broken_reason_;
}

bool StompConnection::closed_quietly() const {
  MutexLock lock(mutex_);
  return closed_quietly_;
}

std::optional<BrokerError> StompConnection::broker_error() const {
  MutexLock lock(mutex_);
  return broker_error_;
}

void StompConnection::ReceiveLoop(FrameLimits limits) {
  Receiver sink(*this, limits);
  FrameParser parser(sink, limits);
  std::string pending;
  for (;;) {
    std::size_t old_size = pending.size();
    pending.resize(old_size + kReadChunk);
    ssize_t n = recv(fd_.get(), pending.data() + old_size, kReadChunk, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) {
        pending.resize(old_size);
        continue;
      }
      if (n == 0) {
        MutexLock lock(mutex_);
        closed_quietly_ = !broken_ && !closed_;
      }
      MarkBroken(n == 0 ? "connection closed by the broker" : Errno("recv"), true);
      return;
    }
    pending.resize(old_size + static_cast<std::size_t>(n));
    {
      MutexLock lock(mutex_);
      last_received_ = Clock::now();
    }
    changed_.notify_all();
    // Every frame ends with NUL, so a frame whose header has been read can only complete
    // with a chunk that holds one; parsing again on every chunk of a large body would
    // rescan it each time. The header, a frame past every bound and each chunk of a frame
    // being skipped (which the parser consumes as it comes) are parsed at once.
    const bool may_complete =
        std::memchr(pending.data() + old_size, '\0', static_cast<std::size_t>(n)) != nullptr;
    const bool header_unsettled = old_size <= limits.max_header_bytes + kHeaderEndBytes;
    const bool past_bounds =
        pending.size() > limits.max_header_bytes + limits.max_body_bytes + kHeaderEndBytes;
    if (!may_complete && !header_unsettled && !past_bounds && !parser.skipping()) continue;
    std::size_t used =
        parser.feed({reinterpret_cast<const std::byte*>(pending.data()), pending.size()});
    if (parser.failed() || sink.gave_up()) {
      // The reason is given; past a bad frame the stream means nothing.
      MarkBroken("", true);
      shutdown(fd_.get(), SHUT_RDWR);
      return;
    }
    pending.erase(0, used);
  }
}

void StompConnection::OnFrame(Frame& frame) {
  if (frame.command == "MESSAGE") {
    // Our own text come back on our subscription, its receipt header with it: every other
    // subscriber has its copy now, and may name that receipt.
    if (const std::string* receipt = frame.Find("receipt")) {
      MutexLock lock(mutex_);
      if (const std::optional<std::uint64_t> ours = OurReceipt(*receipt)) {
        echoed_.emplace(*ours, owed_.at(*ours));
      }
    }
    if (!on_message_) return;
    {
      MutexLock lock(mutex_);
      delivering_ = true;
    }
    try {
      on_message_(frame);
    } catch (...) {
      // The handler's owner logs its failures; the receiving thread must keep reading.
    }
    MutexLock lock(mutex_);
    delivering_ = false;
  } else if (frame.command == "CONNECTED") {
    {
      MutexLock lock(mutex_);
      connected_ = true;
      if (const std::string* hb = frame.Find("heart-beat")) connected_heartbeat_ = *hb;
    }
    changed_.notify_all();
  } else if (frame.command == "RECEIPT") {
    const std::string* id = frame.Find("receipt-id");
    if (id == nullptr) return;
    {
      MutexLock lock(mutex_);
      const std::optional<std::uint64_t> receipt = OurReceipt(*id);
      if (!receipt) return;  // not one of ours
      // An echoed id stays known: a peer may have named it before the broker's RECEIPT.
      owed_.erase(*receipt);
      receipts_.emplace(*receipt, receipts_.size());
    }
    changed_.notify_all();
  } else if (frame.command == "ERROR") {
    const std::string* message = frame.Find("message");
    BrokerError error{message != nullptr ? *message : std::string(), frame.body};
    // The broker's words may name a destination, and so a requester's name of any length.
    log::Error("STOMP ERROR from broker: " +
               log::Bounded(error.message + (error.body.empty() ? "" : ": " + error.body)));
    const std::string reason = !error.message.empty() ? error.message : error.body;
    {
      MutexLock lock(mutex_);
      if (!broker_error_) receipts_before_error_ = receipts_.size();
      broker_error_ = std::move(error);
    }
    // Reading goes on: the receipts that follow still tell which frames the broker took.
    // The broker closes the connection after ERROR, or Close() does.
    MarkBroken(reason, false);
  }
  // Anything unknown needs no action.
}

bool StompConnection::OnFrameSkipped(const SkippedFrame& skipped, const FrameLimits& limits) {
  std::string what = " (" + std::string(to_string(skipped.reason));
  switch (skipped.reason) {
    case FrameError::kTooManyHeaders:
      what += ", limit " + std::to_string(limits.max_headers);
      break;
    case FrameError::kHeaderTooLarge:
      what += ", limit " + std::to_string(limits.max_header_bytes) + " bytes";
      break;
    case FrameError::kBodyTooLarge:
      what += ", limit " + std::to_string(limits.max_body_bytes) + " bytes";
      break;
    default:
      break;  // a header of no name: no bound of ours
  }
  what += "): header lines " + std::to_string(skipped.headers) + ", header bytes " +
          std::to_string(skipped.header_bytes) + ", body bytes " +
          std::to_string(skipped.body_bytes);
  if (skipped.command == "MESSAGE") {
    // Any peer may publish such a text, and the broker forwards it: it costs that text
    // alone, never the texts behind it.
    log::Error("STOMP MESSAGE from broker skipped, its text lost" + what);
    return true;
  }
  // The broker's own frames are small; one that is not cannot be acted on.
  MarkBroken("STOMP frame error from broker: " + std::string(skipped.command) + what, true);
  return false;
}

void StompConnection::OnFrameError(FrameError error) {
  MarkBroken("STOMP frame error from broker: " + std::string(to_string(error)), true);
}

std::optional<std::uint64_t> StompConnection::OurReceipt(std::string_view receipt_id) const {
  const std::optional<ReceiptId> id = ParseReceiptId(receipt_id);
  if (!id || !Holds(owed_, *id)) return std::nullopt;
  return id->number;
}

OwedReceipt StompConnection::ReceiptOwed(std::string_view receipt_id) const {
  MutexLock lock(mutex_);
  const std::optional<ReceiptId> id = ParseReceiptId(receipt_id);
  if (!id) return OwedReceipt::kNone;
  if (Holds(echoed_, *id)) return OwedReceipt::kKnown;
  return Holds(owed_, *id) ? OwedReceipt::kSecret : OwedReceipt::kNone;
}

std::uint64_t StompConnection::NewReceipt(std::string& id) {
  const std::uint64_t bits = RandomBits();
  MutexLock lock(mutex_);
  const std::uint64_t receipt = ++last_receipt_;
  owed_.emplace(receipt, bits);
  char hex[16];
  auto [end, ec] = std::to_chars(hex, hex + sizeof hex, bits, 16);
  (void)ec;  // 16 hex digits always fit
  id = std::to_string(receipt) + "-" + std::string(hex, end);
  return receipt;
}

void StompConnection::MarkBroken(std::string reason, bool transport) {
  {
    MutexLock lock(mutex_);
    if (!broken_) {
      broken_ = true;
      broken_reason_ = std::move(reason);
    }
    transport_broken_ = transport_broken_ || transport;
  }
  changed_.notify_all();
}

void StompConnection::ThrowBroken() {
  throw ConnectionError(broken_reason_.empty() ? "connection broken" : broken_reason_);
}

void StompConnection::WriteFrame(std::string_view command, std::span<const HeaderField> headers,
                                 std::string_view body) {
  MutexLock write_lock(write_mutex_);
  {
    MutexLock lock(mutex_);
    // After an ERROR only the DISCONNECT that confirms what came before may follow.
    if (transport_broken_ || (broken_ && command != "DISCONNECT")) ThrowBroken();
  }
  // One buffer for every frame: fresh pages for each large frame cost more than the copy.
  out_.clear();
  if (FrameError e = AppendFrame(command, headers, body, out_); e != FrameError::kOk) {
    throw ConnectionError("cannot send " + std::string(command) + ": " + std::string(to_string(e)));
  }
  std::size_t done = 0;
  while (done < out_.size()) {
    ssize_t n = ::send(fd_.get(), out_.data() + done, out_.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string reason =
          errno == EAGAIN || errno == EWOULDBLOCK ? std::string("send timed out") : Errno("send");
      MarkBroken(reason, true);
      // A frame cut short leaves the stream unusable.
      shutdown(fd_.get(), SHUT_RDWR);
      throw ConnectionError(reason);
    }
    done += static_cast<std::size_t>(n);
  }
  // A rare huge frame should not pin its memory for the life of the connection.
  if (out_.capacity() > kKeptWriteBuffer) std::string().swap(out_);
}

void StompConnection::Subscribe(std::string_view destination) {
  const std::string id = std::to_string(++next_subscription_);
  const HeaderField headers[] = {{"destination", destination}, {"ack", "auto"}, {"id", id}};
  WriteFrame("SUBSCRIBE", headers, "");
}

void StompConnection::Send(std::string_view destination, std::string_view body,
                           std::string_view content_type) {
  const HeaderField headers[] = {{"destination", destination}, {"content-type", content_type}};
  WriteFrame("SEND", headers, body);
}

std::uint64_t StompConnection::SendWithReceipt(std::string_view destination, std::string_view body,
                                               std::string_view content_type) {
  std::string id;
  const std::uint64_t receipt = NewReceipt(id);
  const HeaderField headers[] = {
      {"destination", destination}, {"content-type", content_type}, {"receipt", id}};
  WriteFrame("SEND", headers, body);
  return receipt;
}

std::uint64_t StompConnection::Disconnect() {
  std::string id;
  const std::uint64_t receipt = NewReceipt(id);
  const HeaderField headers[] = {{"receipt", id}};
  WriteFrame("DISCONNECT", headers, "");
  return receipt;
}

bool StompConnection::Receipted(std::uint64_t receipt, bool before_error) const {
  MutexLock lock(mutex_);
  auto it = receipts_.find(receipt);
  if (it == receipts_.end()) return false;
  return !before_error || !broker_error_ || it->second < receipts_before_error_;
}

bool StompConnection::Echoed(std::uint64_t receipt) const {
  MutexLock lock(mutex_);
  return echoed_.contains(receipt);
}

StompConnection::ReceiptWait StompConnection::WaitForReceipt(std::uint64_t receipt,
                                                             std::chrono::milliseconds stall) {
  MutexLock lock(mutex_);
  std::size_t receipts_seen = receipts_.size();
  std::size_t unsent = UnsentBytes();
  Clock::time_point deadline = Clock::now() + stall;
  for (;;) {
    if (receipts_.contains(receipt)) return ReceiptWait::kReceived;
    if (transport_broken_) return ReceiptWait::kBroken;
    const std::size_t unsent_now = UnsentBytes();
    if (receipts_.size() > receipts_seen || unsent_now < unsent) {
      deadline = Clock::now() + stall;
    }
    receipts_seen = receipts_.size();
    unsent = unsent_now;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return ReceiptWait::kStalled;
    changed_.wait_for(mutex_, std::min<Clock::duration>(kProgressLook, deadline - now));
  }
}

std::size_t StompConnection::UnsentBytes() const {
  int queued = 0;
  if (ioctl(fd_.get(), SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

bool StompConnection::UnreadBytesWhileDelivering() {
  if (!delivering_) return false;
  mutex_.unlock();
  pollfd p{fd_.get(), POLLIN, 0};
  const bool unread = poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
  mutex_.lock();
  if (unread) last_received_ = Clock::now();
  return unread;
}

void StompConnection::ReceiveHeartbeat(std::chrono::milliseconds wait) {
  MutexLock lock(mutex_);
  const Clock::time_point start = Clock::now();
  changed_.wait_for(mutex_, wait,
                    [&]() REQUIRES(mutex_) { return broken_ || last_received_ >= start; });
  if (broken_) ThrowBroken();
  if (last_received_ < start) (void)UnreadBytesWhileDelivering();
}

void StompConnection::CheckHeartbeat() {
  if (server_heartbeat_.count() == 0) throw ConnectionError("Server does not send heartbeats");
  MutexLock lock(mutex_);
  if (Clock::now() - last_received_ > 2 * server_heartbeat_) throw ServerHeartbeatMissing();
}

void StompConnection::CheckAlive() {
  MutexLock lock(mutex_);
  if (broken_) ThrowBroken();
  if (server_heartbeat_.count() == 0) return;
  if (Clock::now() - last_received_ <= 2 * server_heartbeat_) return;
  if (UnreadBytesWhileDelivering()) return;
  throw ServerHeartbeatMissing();
}

}  // namespace tolva::stomp
