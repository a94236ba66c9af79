#ifndef TOLVA_BUS_IO_STOMP_CONNECTION_H_
#define TOLVA_BUS_IO_STOMP_CONNECTION_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "bus/broker_url.h"
#include "bus/stomp_frame.h"
#include "bus/stomp_parser.h"
#include "wire/error.h"

namespace tolva::stomp {

// A connection failed, broke, or the broker refused something (its ERROR message is the
// text). Every failure of StompConnection is one of these.
class ConnectionError : public Error {
 public:
  using Error::Error;
};

// CheckHeartbeat found the broker silent for more than twice its heart-beat interval.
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
  FrameLimits limits;
};

// One STOMP 1.2 connection to a broker: a TCP socket, a receiving thread that reads and
// parses everything the broker sends, and the calls that write frames.
//
// The receiving thread delivers MESSAGE frames to the handler one at a time, in arrival
// order; the handler runs on that thread and must not call Close() or destroy the
// connection. Exceptions from the handler are swallowed. Every byte that arrives counts as
// a sign of life for the heart-beat calls.
//
// Thread safety: Subscribe, Send, ReceiveHeartbeat, CheckHeartbeat and Close may be called
// from any one thread other than the receiving thread (writes are serialised internally).
class StompConnection {
 public:
  using MessageHandler = std::function<void(const Frame& message)>;

  // Connects (within options.connect_timeout), sends CONNECT with the headers login,
  // passcode and then the URL's connect headers, and waits for CONNECTED. Throws
  // ConnectionError when the TCP connect fails, the broker answers ERROR (its message is
  // the exception's text) or does not answer in time.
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

  // Waits up to `wait` for data from the broker. Running out of time is no error. Throws
  // ConnectionError when the connection is (or becomes) broken.
  void ReceiveHeartbeat(std::chrono::milliseconds wait);

  // Throws ServerHeartbeatMissing when nothing arrived for more than twice the negotiated
  // broker heart-beat interval, and ConnectionError("Server does not send heartbeats") when
  // the broker agreed to send none.
  void CheckHeartbeat();

  // Shuts the socket down and joins the receiving thread, which first finishes a delivery
  // already under way. Idempotent. Must not be called from the handler.
  void Close();

  // True once the broker closed the connection, sent ERROR, sent garbage, or a write failed.
  bool broken() const;

  // The broker's heart-beat interval as negotiated in CONNECTED (0: none).
  std::chrono::milliseconds server_heartbeat() const { return server_heartbeat_; }

 private:
  class Receiver;
  using Clock = std::chrono::steady_clock;

  StompConnection(int fd, MessageHandler on_message, FrameLimits limits);
  void ReceiveLoop(FrameLimits limits);
  void OnFrame(Frame& frame);
  void MarkBroken(std::string reason);
  // Serialises one frame and writes it whole; throws ConnectionError on failure.
  void WriteFrame(std::string_view command, std::span<const HeaderField> headers,
                  std::string_view body);
  [[noreturn]] void ThrowBroken();

  const int fd_;
  const MessageHandler on_message_;
  std::chrono::milliseconds server_heartbeat_{0};  // written before Open returns
  std::chrono::milliseconds client_heartbeat_ask_{0};
  std::thread receiver_;
  unsigned next_subscription_ = 0;  // owner thread only

  std::mutex write_mutex_;  // serialises whole frames on the socket
  std::string out_;         // guarded by write_mutex_: the frame being written

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  bool connected_ = false;  // CONNECTED seen
  bool broken_ = false;
  bool delivering_ = false;  // the handler is running
  std::string broken_reason_;
  std::string connected_heartbeat_;  // the heart-beat header of CONNECTED
  Clock::time_point last_received_;
  bool closed_ = false;
};

}  // namespace tolva::stomp

#endif  // TOLVA_BUS_IO_STOMP_CONNECTION_H_
