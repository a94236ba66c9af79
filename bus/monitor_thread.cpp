#include "bus/monitor_thread.h"

#include <exception>
#include <optional>
#include <utility>

#include "bus/answer_item.h"
#include "bus/bus_activity.h"
#include "bus/message_fields.h"
#include "base/log.h"
#include "wire/component/code_page.h"

namespace tolva::bus {
namespace {

inline constexpr std::string_view kDestinationLogPrefix =
    "PelmoRabbitMQClientBaseThread.DoSendDestinationMessage:";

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
      FOnMessage(std::move(handler)) {}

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

bool TTolvaPelmoRabbitMQMonitorThread::PeekMessage(std::string& text) {
  MutexLock lock(queue_mutex_);
  if (FMessageQueue.empty()) return false;
  text = FMessageQueue.front();
  return true;
}

bool TTolvaPelmoRabbitMQMonitorThread::PeekDestinationMessage(std::string& item) {
  MutexLock lock(queue_mutex_);
  if (FDestinationQueue.empty()) return false;
  item = FDestinationQueue.front();
  return true;
}

void TTolvaPelmoRabbitMQMonitorThread::PopMessage() {
  MutexLock lock(queue_mutex_);
  if (!FMessageQueue.empty()) FMessageQueue.pop_front();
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
  while (!Terminated()) {
    if (reconnect_) reconnect_ = !ReTryConnect(true, FTopic);
    // Nothing else would notice a connection lost while both queues are empty: the listener
    // would stay deaf to every later request.
    if (!reconnect_) CheckConnection();
    if (!reconnect_) {
      DrainMessages();
      DrainDestinationMessages();
    }
    PauseUnlessWoken(settings_.loop_interval);
  }
  // Texts queued before the end (the last ones of a handling that the stop waited for)
  // still go out while the connection lasts.
  if (!reconnect_) DrainMessages(/*ending=*/true);
  DropQueues();
}

void TTolvaPelmoRabbitMQMonitorThread::CheckConnection() {
  try {
    FBrokerConnection->CheckAlive();
  } catch (const std::exception& e) {
    log::Error(std::string(ClassName()) + " connection lost: " + e.what());
    reconnect_ = true;
  }
}

void TTolvaPelmoRabbitMQMonitorThread::DrainMessages(bool ending) {
  try {
    std::string text;
    while (!reconnect_ && (ending || !Terminated()) && PeekMessage(text)) {
      CheckServerHeartbeat();
      // A failed check keeps the text first, to go out after the reconnect.
      if (reconnect_) break;
      DoSendMessage(FTopic, text);
      PopMessage();
    }
  } catch (const std::exception& e) {
    log::Error(e.what());
    reconnect_ = true;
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
    reconnect_ = true;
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
    reconnect_ = true;
  }
  if (!reconnect_) {
    try {
      FBrokerConnection->CheckHeartbeat();
    } catch (const stomp::ServerHeartbeatMissing& e) {
      log::Error(name + " HeartbeatFromServer (CheckHeartbeat) " + std::string(ExceptionName(e)) +
                 ": " + e.what());
      reconnect_ = true;
    }
  }
  if (!reconnect_) last_check_ = Clock::now();
}

void TTolvaPelmoRabbitMQMonitorThread::DoSendMessage(const std::string& /*destination*/,
                                                     const std::string& text) {
  // A channel text is a few hundred bytes, but it repeats the citizen ID a peer sent, which
  // may carry any number of trailing blanks.
  log::Message("Sending (1): " + log::Bounded(TrimForLog(text)));
  std::string scratch;
  FBrokerConnection->Send(FDestination, Utf8Of(text, scratch));
}

TTolvaPelmoRabbitMQMonitorThread::DestinationLine::DestinationLine(std::string item) {
  AnswerItem a = SplitAnswerItem(item);
  std::string().swap(item);  // a big item's Base64 and its text are not held with the line
  // The topic holds the requester's name and the text, second, the citizen ID, both as a
  // peer sent them (an ID may carry any number of trailing blanks): past the log's bound the
  // line shows them cut, and keeps the whole ones beside it.
  std::string cut_topic;
  if (a.topic.size() > log::kPeerTextLogBound) cut_topic = log::Bounded(a.topic);
  const std::string_view shown = cut_topic.empty() ? std::string_view(a.topic) : cut_topic;
  std::string cut_text;
  const std::optional<std::string_view> id = FindColonField(a.text, 2);
  if (id && id->size() > log::kPeerTextLogBound) {
    const std::size_t at = static_cast<std::size_t>(id->data() - a.text.data());
    cut_text.reserve(at + log::kPeerTextLogBound + 64 + (a.text.size() - at - id->size()));
    cut_text.append(a.text, 0, at).append(log::Bounded(*id)).append(a.text, at + id->size());
  }
  head_ = kDestinationLogPrefix.size();
  shown_topic_size_ = shown.size();
  const std::string_view shown_text = cut_text.empty() ? std::string_view(a.text) : cut_text;
  line_.reserve(head_ + shown_topic_size_ + 1 + shown_text.size());
  line_.append(kDestinationLogPrefix).append(shown).push_back(':');
  line_.append(shown_text);
  if (!cut_topic.empty()) whole_topic_ = std::move(a.topic);
  if (!cut_text.empty()) whole_text_ = std::move(a.text);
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
