#include "bus/monitor_thread.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "base/log.h"
#include "bus/answer_item.h"
#include "bus/bus_activity.h"
#include "bus/broker_close.h"
#include "bus/message_fields.h"
#include "wire/component/code_page.h"

namespace tolva::bus {
namespace {

// The name an exception is logged with in the heart-beat lines.
std::string_view ExceptionName(const std::exception& e) {
  if (dynamic_cast<const stomp::ServerHeartbeatMissing*>(&e)) return "ServerHeartbeatMissing";
  if (dynamic_cast<const stomp::ConnectionError*>(&e)) return "ConnectionError";
  return "Exception";
}

// Leading and trailing blanks and control characters go from the log line only.
std::string_view TrimForLog(std::string_view text) {
  auto is_space = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A text's media type is text/plain, with or without parameters such as a charset.
bool IsTextMessage(const stomp::Frame& message) {
  const std::string* type = message.Find("content-type");
  if (type == nullptr || message.Find("transformation") != nullptr) return false;
  std::string_view media(*type);
  return media == "text/plain" || media.starts_with("text/plain;");
}

// The text in UTF-8 for the wire. Most bus texts are ASCII (answers are Base64), which
// reads the same in both code pages, so they go out without a converted copy.
std::string_view Utf8Of(std::string_view ansi, std::string& scratch) {
  for (char c : ansi) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      scratch = AnsiToUtf8(ansi);
      return scratch;
    }
  }
  return ansi;
}

}  // namespace

TTolvaPelmoRabbitMQMonitorThread::TTolvaPelmoRabbitMQMonitorThread(std::string broker_url,
                                                                   std::string topic,
                                                                   TextHandler handler,
                                                                   BusSettings settings)
    : PelmoRabbitMQClientBaseThread(std::move(settings)),
      FBrokerURL(std::move(broker_url)),
      FTopic(std::move(topic)),
      FOnMessage(std::move(handler)),
      channel_texts_(
          "TTolvaPelmoRabbitMQMonitorThread",
          {"channel text", "channel texts", "channel text", "a channel text"},
          [](const DestinationLine& text) { return ChannelTextLabel(text.text()); },
          // Logged by the refusal's own line; nobody else is told.
          [](const ConfirmedSends::Pending&, const std::string&) {},
          // The listener has no bound on its attempts: a text that a queue of a peer's refuses
          // for ever would end each of its connections, and the requests published meanwhile
          // would reach nobody.
          /*quiet_close_refuses=*/true) {}

void TTolvaPelmoRabbitMQMonitorThread::AddMessage(std::string text) {
  {
    MutexLock lock(queue_mutex_);
    FMessageQueue.push_back(std::move(text));
  }
  // A status text such as START should reach the channel before the answer it announces.
  Wake();
}

void TTolvaPelmoRabbitMQMonitorThread::AddDestinationMessage(std::string item) {
  MutexLock lock(queue_mutex_);
  FDestinationQueue.push_back(std::move(item));
}

bool TTolvaPelmoRabbitMQMonitorThread::TakeMessage(std::string& text) {
  MutexLock lock(queue_mutex_);
  if (FMessageQueue.empty()) return false;
  text = std::move(FMessageQueue.front());
  FMessageQueue.pop_front();
  return true;
}

bool TTolvaPelmoRabbitMQMonitorThread::PeekDestinationMessage(std::string& item) {
  MutexLock lock(queue_mutex_);
  if (FDestinationQueue.empty()) return false;
  item = FDestinationQueue.front();
  return true;
}

void TTolvaPelmoRabbitMQMonitorThread::PopDestinationMessage() {
  MutexLock lock(queue_mutex_);
  if (!FDestinationQueue.empty()) FDestinationQueue.pop_front();
}

bool TTolvaPelmoRabbitMQMonitorThread::TakeDestinationMessage(std::string& item) {
  MutexLock lock(queue_mutex_);
  if (FDestinationQueue.empty()) return false;
  item = std::move(FDestinationQueue.front());
  FDestinationQueue.pop_front();
  return true;
}

void TTolvaPelmoRabbitMQMonitorThread::DropQueues() {
  std::deque<std::string> texts, items;
  {
    MutexLock lock(queue_mutex_);
    texts.swap(FMessageQueue);
    items.swap(FDestinationQueue);
  }
  const std::string name(ClassName());
  // A channel text repeats the citizen ID a peer sent, of any length.
  for (const ConfirmedSends::Pending& p : channel_texts_.pending()) {
    log::Error(name + " dropped text: " + log::Bounded(p.item.text()));
  }
  for (const std::string& text : texts) log::Error(name + " dropped text: " + log::Bounded(text));
  for (const std::string& item : items) LogDroppedItem(item);
}

void TTolvaPelmoRabbitMQMonitorThread::LogDroppedItem(const std::string& item) const {
  // The kind, citizen ID and table say which answer was lost without its payload.
  log::Error(std::string(ClassName()) + " dropped answer item for " + AnswerItemLabel(item));
}

void TTolvaPelmoRabbitMQMonitorThread::Execute() {
  log::Message(std::string(ClassName()) + " Start Execute");
  SetUpConnection(FBrokerURL);
  reconnect_ = true;
  last_check_ = Clock::now();
  std::optional<Clock::time_point> lost_at;  // of the connection the listener is replacing
  std::optional<Clock::time_point> up_at;    // when the connection in use was made
  int quick_ends = 0;  // connections in a row the broker ended as soon as it took them
  while (!Terminated()) {
    if (reconnect_) {
      if (up_at) {
        // A broker that ends each connection with an ERROR as soon as it has taken it (it
        // refuses the subscription to the login), other than the close an operator makes,
        // refuses the listener as surely as one that refuses the connect: it is asked less
        // and less often, not in a loop.
        const std::optional<stomp::BrokerError> error =
            FBrokerConnection ? FBrokerConnection->broker_error() : std::nullopt;
        const bool quick = Clock::now() - *up_at < settings_.reconnect_first_wait && error &&
                           !BrokerClosedTheConnection(error->message, error->body);
        quick_ends = quick ? quick_ends + 1 : 0;
        up_at.reset();
        if (quick && !Pause(Backoff(quick_ends, settings_.reconnect_wait))) continue;
      }
      if (!lost_at) lost_at = Clock::now();
      // Backoff(0) is the first wait, which RetryWait never goes below.
      reconnect_ = !ReTryConnect(true, FTopic,
                                 std::max(RetryWait(Clock::now() - *lost_at),
                                          Backoff(quick_ends, settings_.reconnect_wait)));
      if (!reconnect_) {
        lost_at.reset();
        up_at = Clock::now();
        channel_texts_.Begin(*FBrokerConnection);
        round_open_ = true;
        lost_reason_.clear();
      }
    }
    // Nothing else would notice a connection lost while both queues are empty: the listener
    // would stay deaf to every later request.
    if (!reconnect_) CheckConnection();
    if (!reconnect_) {
      DrainMessages();
      DrainDestinationMessages();
    }
    if (reconnect_ && round_open_) EndChannelRound(false);
    PauseUnlessWoken(settings_.loop_interval);
  }
  // Texts queued before the end (the last ones of a handling that the stop waited for)
  // still go out while the connection lasts.
  if (!reconnect_) DrainMessages(/*ending=*/true);
  if (round_open_) EndChannelRound(/*ending=*/!reconnect_);
  DropQueues();
}

std::chrono::milliseconds TTolvaPelmoRabbitMQMonitorThread::RetryWait(
    Clock::duration lost_for) const {
  // Requests published while nobody listens are lost, and soon after a loss the broker may
  // well be back: waiting a quarter of the time lost so far has the listener back within
  // about a quarter of an outage's length once the broker is, while a broker that keeps
  // refusing is asked less and less often.
  const auto quarter = std::chrono::duration_cast<std::chrono::milliseconds>(lost_for / 4);
  return std::min(std::max(quarter, settings_.reconnect_first_wait), settings_.reconnect_wait);
}

void TTolvaPelmoRabbitMQMonitorThread::Lost(std::string why) {
  if (!reconnect_) lost_reason_ = std::move(why);
  reconnect_ = true;
}

void TTolvaPelmoRabbitMQMonitorThread::EndChannelRound(bool ending) {
  using Wait = stomp::StompConnection::ReceiptWait;
  // After the broker's ERROR, the receipts it still sends before it closes say which texts
  // it took: they are waited for. A connection that failed otherwise brings none.
  const bool error = FBrokerConnection->broker_error().has_value();
  const std::optional<Wait> ended =
      ending || error ? std::nullopt : std::optional<Wait>(Wait::kBroken);
  (void)channel_texts_.End(ended, settings_.receipt_wait, /*disconnect=*/ending, lost_reason_);
  round_open_ = false;
}

void TTolvaPelmoRabbitMQMonitorThread::CheckConnection() {
  try {
    FBrokerConnection->CheckAlive();
  } catch (const std::exception& e) {
    log::Error(std::string(ClassName()) + " connection lost: " + e.what());
    Lost(e.what());
  }
}

void TTolvaPelmoRabbitMQMonitorThread::DrainMessages(bool ending) {
  // Texts go out in the order they were queued, after those still on their way.
  for (std::string text; TakeMessage(text);) {
    channel_texts_.Add(next_place_++, DestinationLine(FTopic, std::move(text)));
  }
  try {
    channel_texts_.LetGoConfirmed();
    while (!reconnect_ && (ending || !Terminated()) && !channel_texts_.AllWritten()) {
      CheckServerHeartbeat();
      // A failed check keeps the text first, to go out after the reconnect.
      if (reconnect_) break;
      if (!channel_texts_.ReadyForNext(settings_.receipt_wait)) {
        Lost("no receipt for a channel text sent alone");
        break;
      }
      // No text is written after the broker's ERROR: it could not be about that text.
      if (FBrokerConnection->broken()) {
        Lost(FBrokerConnection->failure());
        break;
      }
      ConfirmedSends::Pending& p = channel_texts_.Next();
      p.receipt = DoSendMessage(FTopic, p.item.text());
      channel_texts_.Written();
    }
  } catch (const std::exception& e) {
    log::Error(e.what());
    Lost(e.what());
  }
}

void TTolvaPelmoRabbitMQMonitorThread::DrainDestinationMessages() {
  try {
    std::string item;
    while (!reconnect_ && !Terminated() && PeekDestinationMessage(item)) {
      CheckServerHeartbeat();
      if (reconnect_) break;
      DoSendDestinationMessage(DestinationLine(item));
      PopDestinationMessage();
    }
  } catch (const std::exception& e) {
    log::Error(e.what());
    Lost(e.what());
  }
}

void TTolvaPelmoRabbitMQMonitorThread::CheckServerHeartbeat() {
  if (reconnect_) return;
  if (Clock::now() - last_check_ <= settings_.heartbeat_check_interval) return;
  const std::string name(ClassName());
  log::Message(name + " Start checking heartbeat");
  try {
    FBrokerConnection->ReceiveHeartbeat(settings_.heartbeat_receive_wait);
  } catch (const std::exception& e) {
    log::Error(name + " HeartbeatFromServer (ReceiveHeartbeat) " + std::string(ExceptionName(e)) +
               ": " + e.what());
    Lost(e.what());
  }
  if (!reconnect_) {
    try {
      FBrokerConnection->CheckHeartbeat();
    } catch (const stomp::ServerHeartbeatMissing& e) {
      log::Error(name + " HeartbeatFromServer (CheckHeartbeat) " + std::string(ExceptionName(e)) +
                 ": " + e.what());
      Lost(e.what());
    }
  }
  if (!reconnect_) last_check_ = Clock::now();
}

std::uint64_t TTolvaPelmoRabbitMQMonitorThread::DoSendMessage(const std::string& /*destination*/,
                                                              std::string_view text) {
  // A channel text is a few hundred bytes, but it repeats the citizen ID a peer sent, which
  // may carry any number of trailing blanks.
  log::Message("Sending (1): " + log::Bounded(TrimForLog(text)));
  std::string scratch;
  return FBrokerConnection->SendWithReceipt(FDestination, Utf8Of(text, scratch));
}

TTolvaPelmoRabbitMQMonitorThread::SendOutcome
TTolvaPelmoRabbitMQMonitorThread::DoSendDestinationMessage(const DestinationLine& item,
                                                           std::uint64_t* receipt) {
  // An answer text is some 100 KB: only log it when someone reads the log.
  if (log::Current()) log::Message(item.line());
  // A requester ID chosen by a peer ends up in this name: it must not be able to reach
  // another destination or break the connection the rest of the answer travels on.
  std::optional<std::string> destination = TopicDestination(item.topic());
  if (!destination) {
    log::Error(std::string(kDestinationLogPrefix) + "refused topic name \"" +
               log::Bounded(item.topic()) + "\"");
    return SendOutcome::kRefusedTopic;
  }
  try {
    std::string scratch;
    if (receipt != nullptr) {
      *receipt = FBrokerConnection->SendWithReceipt(*destination, Utf8Of(item.text(), scratch));
    } else {
      FBrokerConnection->Send(*destination, Utf8Of(item.text(), scratch));
    }
    return SendOutcome::kWritten;
  } catch (const std::exception& e) {
    log::Error(std::string(kDestinationLogPrefix) + e.what());
    return SendOutcome::kConnectionFailed;
  }
}

void TTolvaPelmoRabbitMQMonitorThread::OnMessage(const stomp::Frame& message) {
  if (!IsTextMessage(message)) return;
  const ReceivedText received = ReceivedText::FromUtf8(message.body);
  // A peer may send up to the broker's largest message: whole, two such lines would push out
  // the history before them.
  log::Message(std::string(ClassName()) +
               " RabbitMQ Receive Message : " + log::Bounded(received.text));
  if (!FOnMessage) return;
  FLastText = received.text;
  BusActivity::HandlerCall call(activity_);
  try {
    FOnMessage(received);
  } catch (const std::exception& e) {
    log::Error(e.what());
  } catch (...) {
    log::Error(std::string(ClassName()) + " handler raised an unknown exception");
  }
}

}  // namespace tolva::bus
