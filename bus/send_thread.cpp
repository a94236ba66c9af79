#include "bus/send_thread.h"

#include <exception>
#include <optional>
#include <utility>

#include "base/log.h"
#include "bus/answer_item.h"

namespace tolva::bus {
namespace {

// How often a thread waiting for the next items takes what came (see AnswerFeed::Take), and
// its connection looks at its receipts and its health.
inline constexpr std::chrono::milliseconds kIdleLook{50};

// The maker's handle on a send thread's feed.
class FeedStream final : public AnswerStream {
 public:
  explicit FeedStream(std::shared_ptr<AnswerFeed> feed) : feed_(std::move(feed)) {}
  ~FeedStream() override {
    // A maker that left early (an exception) must not keep the thread waiting for more.
    if (!finished_) feed_->Finish(nullptr);
  }
  void Add(std::string item) override { feed_->Add(std::move(item)); }
  void Finish(UndeliveredHandler undelivered) override {
    finished_ = true;
    feed_->Finish(std::move(undelivered));
  }

 private:
  const std::shared_ptr<AnswerFeed> feed_;
  bool finished_ = false;
};

}  // namespace

TTolvaPelmoRabbitMQQuarlSendThread::TTolvaPelmoRabbitMQQuarlSendThread(std::string broker_url,
                                                                       std::string topic,
                                                                       TextHandler handler,
                                                                       BusSettings settings)
    : TTolvaPelmoRabbitMQMonitorThread(std::move(broker_url), std::move(topic), std::move(handler),
                                       std::move(settings)),
      sends_(
          "TTolvaPelmoRabbitMQQuarlSendThread",
          {"answer item", "answer items", "answer text", "an answer text"},
          [](const DestinationLine& item) { return AnswerItemLabel(item.topic(), item.text()); },
          [feed = feed_](const ConfirmedSends::Pending& p, const std::string& reason) {
            feed->Drop(p.place, reason);
          }) {}

void TTolvaPelmoRabbitMQQuarlSendThread::SetOnUndelivered(UndeliveredHandler handler) {
  on_undelivered_ = std::move(handler);
}

bool TTolvaPelmoRabbitMQQuarlSendThread::Start(
    std::unique_ptr<TTolvaPelmoRabbitMQQuarlSendThread> thread,
    std::shared_ptr<BusActivity> activity) {
  const std::shared_ptr<AnswerFeed> feed = thread->feed_;
  for (std::string item; thread->TakeDestinationMessage(item);) feed->Add(std::move(item));
  const int bound = thread->settings_.max_send_threads;
  std::unique_ptr<PelmoRabbitMQClientBaseThread> owned = std::move(thread);
  if (StartOwned(owned, bound, std::move(activity))) return true;
  feed->End("too many answers waiting for the broker (" + std::to_string(bound) + ")");
  return false;
}

std::unique_ptr<AnswerStream> TTolvaPelmoRabbitMQQuarlSendThread::Open(
    std::unique_ptr<TTolvaPelmoRabbitMQQuarlSendThread> thread,
    std::shared_ptr<BusActivity> activity) {
  auto stream = std::make_unique<FeedStream>(thread->feed_);
  Start(std::move(thread), std::move(activity));
  return stream;
}

bool TTolvaPelmoRabbitMQQuarlSendThread::Launch(
    std::unique_ptr<TTolvaPelmoRabbitMQQuarlSendThread> thread,
    std::shared_ptr<BusActivity> activity) {
  const std::shared_ptr<AnswerFeed> feed = thread->feed_;
  UndeliveredHandler report = std::move(thread->on_undelivered_);
  const bool started = Start(std::move(thread), std::move(activity));
  feed->Finish(std::move(report));
  return started;
}

bool TTolvaPelmoRabbitMQQuarlSendThread::TakeItems(std::chrono::milliseconds wait) {
  std::deque<AnswerFeed::Item> taken;
  switch (feed_->Take(taken, StopToken(), wait)) {
    case AnswerFeed::Next::kItems:
      for (AnswerFeed::Item& t : taken) {
        // Only the decoded text is kept: the Base64 form goes as soon as it is read.
        sends_.Add(t.place, DestinationLine(std::move(t.item)));
      }
      return true;
    case AnswerFeed::Next::kEnd:
      items_ended_ = true;
      return true;
    case AnswerFeed::Next::kNone:
      break;
  }
  return false;
}

void TTolvaPelmoRabbitMQQuarlSendThread::Execute() {
  const std::string name(ClassName());
  log::Message(name + " Start Execute");
  std::string failure;
  try {
    SetUpConnection(FBrokerURL);
    // No subscription: the listener alone hands channel texts to the handler, so a request
    // is handled once however many answers are on their way.
    int fruitless = 0;
    while (!(items_ended_ && sends_.empty()) && !Terminated() &&
           fruitless < settings_.send_connect_attempts) {
      // A connection is made for an item to publish, never for an answer still empty.
      if (sends_.empty()) {
        TakeItems(kIdleLook);
        continue;
      }
      if (!ReTryConnect(false, FTopic, settings_.reconnect_wait)) {
        failure = "cannot connect to the broker: " + last_connect_failure_;
        ++fruitless;
        continue;
      }
      const ConfirmedSends::Round round = PublishRound();
      if (!round.failure.empty()) failure = round.failure;
      fruitless = round.progress || sends_.empty() ? 0 : fruitless + 1;
    }
    if (Terminated() && !(items_ended_ && sends_.empty())) failure = "the server is stopping";
  } catch (const std::exception& e) {
    log::Error(e.what());
    failure = e.what();
  }
  if (FBrokerConnection) FBrokerConnection->Close();
  for (const ConfirmedSends::Pending& p : sends_.pending()) {
    log::Error(name + " dropped answer item for " + AnswerItemLabel(p.item.topic(), p.item.text()));
    feed_->Drop(p.place, failure);
  }
  // What the maker adds from here on is dropped as it comes; the report follows its Finish.
  feed_->End(failure);
  // Nothing else is published from here on; a status text queued on a send thread is
  // dropped with a log line as before.
  DropQueues();
}

ConfirmedSends::Round TTolvaPelmoRabbitMQQuarlSendThread::PublishRound() {
  stomp::StompConnection& connection = *FBrokerConnection;
  sends_.Begin(connection);
  for (;;) {
    sends_.LetGoConfirmed();
    if (Terminated()) break;
    if (sends_.AllWritten()) {
      if (items_ended_) break;
      if (!TakeItems(kIdleLook) && connection.broken()) break;
      continue;
    }
    if (!sends_.ReadyForNext(settings_.receipt_wait)) break;
    // The broker's ERROR that broke the connection came before this item was written, so
    // it cannot be about the item; written on, its write would fail and leave it the one
    // unconfirmed, to be blamed. It goes on the next connection instead.
    if (connection.broken()) break;
    ConfirmedSends::Pending& p = sends_.Next();
    const SendOutcome outcome = DoSendDestinationMessage(p.item, &p.receipt);
    if (outcome == SendOutcome::kRefusedTopic) {
      sends_.DropNext("refused topic name \"" + std::string(p.item.topic()) + "\"");
      continue;
    }
    sends_.Written();
    if (outcome == SendOutcome::kConnectionFailed) break;
  }
  return sends_.End(std::nullopt, settings_.receipt_wait, /*disconnect=*/true);
}

}  // namespace tolva::bus
