#ifndef TOLVA_BUS_MONITOR_THREAD_H_
#define TOLVA_BUS_MONITOR_THREAD_H_

#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "bus/client_thread.h"
#include "bus/confirmed_sends.h"
#include "bus/destination_line.h"
#include "bus/received_text.h"

namespace tolva::bus {

// The handler of received texts: the service's request handler. It is called on a
// connection's receiving thread, one text at a time per connection. Exceptions it throws
// are logged and swallowed.
using TextHandler = std::function<void(const ReceivedText& received)>;

// The listener: subscribes to its topic (the channel), hands every received text to the
// handler, and publishes what its two queues hold as soon as a text is queued (and every
// `loop_interval` at the latest). On every pass it also looks at its connection: one that the
// broker closed, that failed, that brought a malformed frame or that has gone without
// heart-beats for twice their interval is logged at error level and replaced: a new
// connection and subscription at once, and while connecting fails, again after a quarter
// of the time since the loss, at least `reconnect_first_wait` and at most `reconnect_wait`.
// A broker that ends each new connection with an ERROR within `reconnect_first_wait` of
// taking it (it refuses the subscription), other than the close an operator makes, is
// asked again after `reconnect_first_wait`, doubled for each such end in a row, at most
// `reconnect_wait`.
// A text past the client's limits costs that text alone: the connection skips and logs it.
// Runs until Terminate().
//
// The channel texts (AddMessage) are confirmed as an answer's items are (ConfirmedSends):
// each asks for the broker's receipt, and one not confirmed when its connection ends goes
// again, before any text queued after it, on the next connection. One the broker refuses for
// good (for its size, or twice alone) is logged by its kind and citizen ID and dropped. At
// the end the listener waits for the receipts of what it wrote, says DISCONNECT, and logs
// every text still not confirmed as dropped.
//
// Typical use by the service:
//   BusThread<TTolvaPelmoRabbitMQMonitorThread> listener(
//       BrokerUrlFor(settings), "tolva-pelmo-sarn-" + channel, handler, settings);
//   listener->SetLogin(settings.user_name, settings.password);
//   listener->SetBusActivity(&activity);
//   listener.Start();
//   listener->AddMessage(start_text);            // any thread, any time
//   ...
//   listener.Terminate();
//   bool stopped = listener.WaitFor(std::chrono::seconds(5));
class TTolvaPelmoRabbitMQMonitorThread : public PelmoRabbitMQClientBaseThread {
 public:
  // Created suspended with two empty queues. `handler` may be empty (texts are only logged).
  TTolvaPelmoRabbitMQMonitorThread(std::string broker_url, std::string topic, TextHandler handler,
                                   BusSettings settings = {});

  // Counts every handler call in `activity`, which must outlive the body; set before the
  // start. Without it the calls are not counted anywhere.
  void SetBusActivity(BusActivity* activity) { activity_ = activity; }

  // Appends a text to be published unchanged on the thread's own topic. Thread-safe.
  void AddMessage(std::string text) EXCLUDES(queue_mutex_);

  // Appends an answer item (MakeAnswerItem) to be published on the topic it names.
  // Thread-safe.
  void AddDestinationMessage(std::string item) EXCLUDES(queue_mutex_);

  std::string_view ClassName() const override { return "TTolvaPelmoRabbitMQMonitorThread"; }

 protected:
  void Execute() override;
  void OnMessage(const stomp::Frame& message) override;

  // Publishes `text` on the thread's own topic (`destination` is not used), asking for a
  // receipt; returns its number. Throws on failure.
  std::uint64_t DoSendMessage(const std::string& destination, std::string_view text);

  enum class SendOutcome {
    kWritten,       // handed to the connection (not yet confirmed by the broker)
    kRefusedTopic,  // the topic name can never be published on; nothing was written
    kConnectionFailed,
  };
  // Publishes the item's text on its topic; logs failures (and refused topic names) and never
  // throws. With `receipt`, the SEND asks for a receipt, whose number is stored there.
  SendOutcome DoSendDestinationMessage(const DestinationLine& item,
                                       std::uint64_t* receipt = nullptr);

  // The head of a queue, or false when it is empty. Only the body removes heads, so the head
  // stays the same until the body pops it.
  bool PeekDestinationMessage(std::string& item) EXCLUDES(queue_mutex_);
  void PopDestinationMessage() EXCLUDES(queue_mutex_);
  // Removes and returns the head of the status-text queue, or false when it is empty.
  bool TakeMessage(std::string& text) EXCLUDES(queue_mutex_);
  // Removes and returns the head of the answer-item queue, or false when it is empty.
  bool TakeDestinationMessage(std::string& item) EXCLUDES(queue_mutex_);

  // Empties both queues, logging every text and item that is dropped at error level.
  void DropQueues() EXCLUDES(queue_mutex_);
  // Logs one answer item as dropped, at error level.
  void LogDroppedItem(const std::string& item) const;

  const std::string FBrokerURL;
  const std::string FTopic;
  const TextHandler FOnMessage;
  std::string FLastText;  // the receiving thread of the current connection only
  BusActivity* activity_ = nullptr;  // set before the start

 private:
  using Clock = std::chrono::steady_clock;

  void CheckServerHeartbeat();
  // Sets the reconnect flag, with an error line, when the connection broke or went silent.
  void CheckConnection();
  // Publishes the queued status texts until the queue is empty, the connection fails or
  // (unless `ending`, the last drain after the loop) the thread is terminated.
  void DrainMessages(bool ending = false);
  void DrainDestinationMessages();
  // How long to wait after a failed attempt, the connection lost for `lost_for`.
  std::chrono::milliseconds RetryWait(Clock::duration lost_for) const;
  // The connection is lost for `why` (the first reason given is kept): the reconnect flag.
  void Lost(std::string why);
  // Ends the round of channel texts on the connection, which closes: what it left
  // unconfirmed goes again on the next. With `ending`, waits for the last receipt first.
  void EndChannelRound(bool ending);

  // Heart-beat state of the listener's body (body thread only).
  bool reconnect_ = true;
  Clock::time_point last_check_;
  // The channel texts taken from the queue and not yet confirmed, and the round on the
  // current connection (body thread only).
  ConfirmedSends channel_texts_;
  bool round_open_ = false;
  std::size_t next_place_ = 0;
  std::string lost_reason_;

  Mutex queue_mutex_;  // never held while publishing
  std::deque<std::string> FMessageQueue GUARDED_BY(queue_mutex_);
  std::deque<std::string> FDestinationQueue GUARDED_BY(queue_mutex_);
};

}  // namespace tolva::bus

#endif  // TOLVA_BUS_MONITOR_THREAD_H_
