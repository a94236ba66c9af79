#ifndef TOLVA_BUS_IO_STOMP_CONNECTION_H_
#define TOLVA_BUS_IO_STOMP_CONNECTION_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "bus/broker_url.h"
#include "bus/stomp_frame.h"
#include "bus/stomp_parser.h"

namespace tolva::stomp {

// An ERROR frame from the broker.
struct BrokerError {
  std::string message;  // its "message" header ("" when it had none)
  std::string body;
};

// A connection failed, broke, or the broker refused something (its ERROR message is the
// text). Every failure of StompConnection is one of these.
class ConnectionError : public Error {
 public:
  using Error::Error;
};

// The broker answered CONNECT with an ERROR frame (its message is the text).
class ConnectRefused : public ConnectionError {
 public:
  ConnectRefused(std::string what, BrokerError error)
      : ConnectionError(std::move(what)), error_(std::move(error)) {}
  const BrokerError& broker_error() const { return error_; }

 private:
  BrokerError error_;
};

// CheckHeartbeat or CheckAlive found the broker silent for more than twice its heart-beat
// interval.
class ServerHeartbeatMissing : public ConnectionError {
 public:
  ServerHeartbeatMissing() : ConnectionError("Heartbeat too late") {}
};

// How to reach and log in to the broker.
struct ConnectOptions {
  BrokerUrl url;  // host, port and the extra CONNECT headers (accept-version, heart-beat, host)
  std::string login;
  std::string passcode;
  std::chrono::milliseconds connect_timeout{1000};    // TCP connect
  std::chrono::milliseconds connected_timeout{5000};  // the broker's answer to CONNECT
  // A write that moves no byte for this long breaks the connection, so a broker that takes
  // nothing never blocks its writer for ever.
  std::chrono::milliseconds send_timeout{10000};
  FrameLimits limits;
};

// One STOMP 1.2 connection to a broker: a TCP socket, a receiving thread that reads and
// parses everything the broker sends, and the calls that write frames.
//
// The receiving thread delivers MESSAGE frames to the handler one at a time, in arrival
// order; the handler runs on that thread and must not call Close() or destroy the
// connection. Exceptions from the handler are swallowed. A MESSAGE past the limits, or with
// a header of no name (RabbitMQ forwards either from any peer that publishes it), is skipped
// as it arrives and logged with its size and what was wrong; the frames after it are
// delivered as usual. Every byte that arrives counts
// as a sign of life for the heart-beat calls. The receiving thread keeps reading until the
// broker closes or Close() is called, so bytes the broker sends never wait unread (an unread
// byte at close makes the kernel reset the connection and drop what it has not yet sent).
//
// Delivery is confirmed with receipts. A receipt id is its number, "-" and 64 random bits, and
// only a RECEIPT that names one still owed counts. The broker forwards a SEND's receipt header
// to every subscriber, and may confirm the SEND after a subscriber has had its copy and
// published again: a receipt counts as known to none but the broker (FrameSink::ReceiptOwed, for
// the parser) only until its text comes back on a subscription of this connection, which for a
// text on a topic the connection listens to comes before anything a peer publishes after getting
// its copy. From then on a RECEIPT naming it says nothing, even once one has counted: a peer may
// name it in a body of its own read as frames before the broker's own RECEIPT comes. RabbitMQ
// answers a receipt on BEGIN, COMMIT or DISCONNECT as soon as it reads the frame, while it may
// still refuse a SEND before it (a message over its size limit: the ERROR comes later, or not at
// all once DISCONNECT closed the connection). Only a receipt on a SEND waits until the broker has
// taken that SEND, and with it every SEND before it on the connection (whose own receipts may still
// come after it when they went to other queues); a SEND it refuses gets none. So SendWithReceipt()
// asks for the receipt on the SEND itself: a frame of its own would need a destination, and with it
// a broker right, that the text does not. Subscribers get the receipt header with the message as
// one more header; body, destination and content type stay as they are. Disconnect()'s receipt
// confirms nothing.
//
// Thread safety: every call but Close may be made from any thread other than the receiving
// thread (writes are serialised internally); Close from one thread, never the receiving one.
class StompConnection {
 public:
  using MessageHandler = std::function<void(const Frame& message)>;

  // Connects (within options.connect_timeout), sends CONNECT with the headers login,
  // passcode and then the URL's connect headers, and waits for CONNECTED. Throws
  // ConnectRefused when the broker answers ERROR (its message is the exception's text), and
  // ConnectionError when the TCP connect fails, the connection ends or no answer comes in
  // time.
  static std::unique_ptr<StompConnection> Open(const ConnectOptions& options,
                                               MessageHandler on_message);

  // Closes the connection (see Close).
  ~StompConnection();

  StompConnection(const StompConnection&) = delete;
  StompConnection& operator=(const StompConnection&) = delete;

  // Sends SUBSCRIBE with `destination`, ack "auto" and a fresh subscription id.
  // Throws ConnectionError when the connection is broken or the frame cannot be written.
  void Subscribe(std::string_view destination);

  // Sends SEND with `destination`, content-type `content_type` and content-length. The
  // destination is escaped; a NUL in it is refused. Throws ConnectionError on failure.
  void Send(std::string_view destination, std::string_view body,
            std::string_view content_type = "text/plain");

  // Send with a receipt header; returns the receipt's number: once it is in, the broker has
  // taken this SEND and every SEND written before it. Throws ConnectionError on failure.
  std::uint64_t SendWithReceipt(std::string_view destination, std::string_view body,
                                std::string_view content_type = "text/plain");

  // Sends DISCONNECT asking for a receipt and returns its number; the broker answers and
  // then closes. The receipt says the broker read the frame, not that it took the SENDs
  // before it (see SendWithReceipt). Still allowed after the broker sent ERROR (while the socket
  // lasts). Throws ConnectionError on failure.
  std::uint64_t Disconnect();

  // Whether the receipt has arrived; with `before_error`, whether it arrived before the
  // broker's ERROR frame (always true when no ERROR came).
  bool Receipted(std::uint64_t receipt, bool before_error = false) const;
  // Whether the text sent with the receipt came back on a subscription of this connection
  // before the receipt arrived: the broker then took it and routed it to every queue bound
  // to its topic, though one of them may still refuse it (and hold the receipt back).
  bool Echoed(std::uint64_t receipt) const;

  enum class ReceiptWait {
    kReceived,  // the receipt arrived
    kBroken,    // the connection ended first
    kStalled,   // for `stall`, no receipt arrived and no byte left our send queue
  };
  // Waits for a receipt as long as the connection makes progress: a slow link that still
  // moves our bytes or brings receipts is waited for, a silent one is given up after `stall`.
  ReceiptWait WaitForReceipt(std::uint64_t receipt, std::chrono::milliseconds stall);

  // Waits up to `wait` for data from the broker. Running out of time is no error. Throws
  // ConnectionError when the connection is (or becomes) broken.
  void ReceiveHeartbeat(std::chrono::milliseconds wait);

  // Throws ServerHeartbeatMissing when nothing arrived for more than twice the negotiated
  // broker heart-beat interval, and ConnectionError("Server does not send heartbeats") when
  // the broker agreed to send none.
  void CheckHeartbeat();

  // Does not wait. Throws ConnectionError with the reason when the connection is broken (the
  // broker closed it, sent ERROR, a malformed frame, or one past the limits or with a header
  // of no name that is not a MESSAGE, or a read or write failed), and
  // ServerHeartbeatMissing when the broker agreed to send heart-beats and has been silent for
  // more than twice their interval. A connection without heart-beats counts as alive.
  void CheckAlive();

  // Shuts the socket down and joins the receiving thread, which first finishes a delivery
  // already under way. Idempotent. Must not be called from the handler.
  void Close();

  // True once the broker closed the connection, sent ERROR, sent garbage, or a write failed.
  bool broken() const;
  // Why the connection is broken ("" while it is not).
  std::string failure() const;
  // True when the broker ended the connection before anything else broke it or Close() was
  // called: no ERROR, no failed read or write, no malformed frame (DISCONNECT's end counts).
  // Its process may have died, or (RabbitMQ's STOMP adapter) it may have refused a SEND that
  // asked for a receipt.
  bool closed_quietly() const;
  // The broker's last ERROR frame, once one arrived: RabbitMQ first fails each receipt it
  // still owes with a "Processing error" and then says why. Receipted(_, true) counts from
  // the first.
  std::optional<BrokerError> broker_error() const;

  // The broker's heart-beat interval as negotiated in CONNECTED (0: none).
  std::chrono::milliseconds server_heartbeat() const { return server_heartbeat_; }

 private:
  class Receiver;
  using Clock = std::chrono::steady_clock;

  StompConnection(UniqueFd fd, MessageHandler on_message, FrameLimits limits);
  void ReceiveLoop(FrameLimits limits);
  void OnFrame(Frame& frame);
  // Logs a skipped MESSAGE and returns true; breaks the connection for any other frame.
  bool OnFrameSkipped(const SkippedFrame& skipped, const FrameLimits& limits);
  void OnFrameError(FrameError error);
  // Whether `receipt_id` is one asked for on this connection and not yet received, and
  // whether another subscriber may know it, received or not (see the class comment).
  OwedReceipt ReceiptOwed(std::string_view receipt_id) const;
  // A new receipt number and its id (see the class comment), recorded as owed.
  std::uint64_t NewReceipt(std::string& id);
  // The number of the receipt `receipt_id` names, when it is one asked for here.
  std::optional<std::uint64_t> OurReceipt(std::string_view receipt_id) const REQUIRES(mutex_);
  // The first reason given is kept. `transport`: nothing more can be written or read.
  void MarkBroken(std::string reason, bool transport);
  // Serialises a frame and writes it whole, in one go; throws ConnectionError on failure.
  void WriteFrame(std::string_view command, std::span<const HeaderField> headers,
                  std::string_view body);
  [[noreturn]] void ThrowBroken() REQUIRES(mutex_);
  // While the handler runs, the receiving thread reads nothing: bytes waiting in the socket
  // are then the sign of life. Releases mutex_ meanwhile.
  bool UnreadBytesWhileDelivering() REQUIRES(mutex_);
  // Bytes written to the socket that the broker has not acknowledged yet.
  std::size_t UnsentBytes() const;

  const UniqueFd fd_;
  const MessageHandler on_message_;
  std::chrono::milliseconds server_heartbeat_{0};  // written before Open returns
  std::chrono::milliseconds client_heartbeat_ask_{0};
  std::thread receiver_;
  std::atomic<unsigned> next_subscription_{0};

  Mutex write_mutex_;                         // serialises whole frames on the socket
  std::string out_ GUARDED_BY(write_mutex_);  // the frame being written

  mutable Mutex mutex_;
  std::condition_variable_any changed_;
  bool connected_ GUARDED_BY(mutex_) = false;  // CONNECTED seen
  bool broken_ GUARDED_BY(mutex_) = false;     // ERROR seen, or the socket is unusable
  bool closed_quietly_ GUARDED_BY(mutex_) = false;
  // The socket is unusable: nothing more can be written.
  bool transport_broken_ GUARDED_BY(mutex_) = false;
  bool delivering_ GUARDED_BY(mutex_) = false;  // the handler is running
  std::string broken_reason_ GUARDED_BY(mutex_);
  std::string connected_heartbeat_ GUARDED_BY(mutex_);  // the heart-beat header of CONNECTED
  Clock::time_point last_received_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
  std::uint64_t last_receipt_ GUARDED_BY(mutex_) = 0;
  std::optional<BrokerError> broker_error_ GUARDED_BY(mutex_);
  std::size_t receipts_before_error_ GUARDED_BY(mutex_) = 0;
  // Receipt number -> its place in the order of arrival.
  std::map<std::uint64_t, std::size_t> receipts_ GUARDED_BY(mutex_);
  // Receipt number -> the random part of its id, from the asking until the receipt arrives.
  std::map<std::uint64_t, std::uint64_t> owed_ GUARDED_BY(mutex_);
  // Receipt number -> the random part of its id, for each receipt whose text came back on a
  // subscription of ours while it was owed, and with it to every other subscriber of its topic.
  // Kept once the receipt has arrived: a peer may have named it in a body read as frames, and
  // the broker's own RECEIPT for it may still come.
  std::map<std::uint64_t, std::uint64_t> echoed_ GUARDED_BY(mutex_);
};

}  // namespace tolva::stomp

#endif  // TOLVA_BUS_IO_STOMP_CONNECTION_H_
