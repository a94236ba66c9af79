#include "bus/send_thread.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "base/log.h"
#include "bus/access_refusal.h"
#include "bus/answer_item.h"
#include "bus/broker_close.h"

namespace tolva::bus {
namespace {

// How often a thread waiting for the next items takes what came (see AnswerFeed::Take), and
// its connection looks at its receipts and its health.
inline constexpr std::chrono::milliseconds kIdleLook{50};

std::string Labels(const std::vector<std::string>& labels) {
  std::string out;
  for (const std::string& label : labels) {
    if (!out.empty()) out += ", ";
    out += label;
  }
  return out;
}

// Whether the broker's ERROR, which came before the items on `topics` were confirmed, may be
// about one of them. The broker closing the connection itself (an operator, a node's
// maintenance or shutdown) concerns none: like a plain disconnect, it costs the items nothing
// (they go again on a new connection). Nor does an access refusal that names neither an
// exchange they publish on nor a key in it: it is logged once, with the right the login
// lacks.
bool ErrorConcernsItems(const std::string& name, const stomp::BrokerError& error,
                        const std::vector<std::string_view>& topics) {
  if (BrokerClosedTheConnection(error.message, error.body)) return false;
  const std::optional<AccessRefusal> refusal = ReadAccessRefusal(error.body);
  if (!refusal) return true;
  for (std::string_view topic : topics) {
    const std::optional<std::string> destination = TopicDestination(topic);
    if (!destination || RefusalConcerns(*refusal, *destination)) return true;
  }
  // A send thread's connection only publishes: a refusal that names no right is of "write".
  const std::string right = refusal->right.empty() ? "write" : refusal->right;
  log::Error(name + " the broker refused what is not an answer text: the login '" + refusal->user +
             "' lacks the " + right + " right on " + refusal->resource +
             "; no answer text is counted as lost on its account");
  return false;
}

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

bool TTolvaPelmoRabbitMQQuarlSendThread::TakeItems(std::deque<Pending>& pending,
                                                   std::chrono::milliseconds wait) {
  std::deque<AnswerFeed::Item> taken;
  switch (feed_->Take(taken, StopToken(), wait)) {
    case AnswerFeed::Next::kItems:
      for (AnswerFeed::Item& t : taken) {
        // Only the decoded text is kept: the Base64 form goes as soon as it is read.
        pending.push_back({t.place, DestinationLine(std::move(t.item))});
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
  std::deque<Pending> pending;
  std::string failure;
  try {
    SetUpConnection(FBrokerURL);
    // No subscription: the listener alone hands channel texts to the handler, so a request
    // is handled once however many answers are on their way.
    int fruitless = 0;
    while (!(items_ended_ && pending.empty()) && !Terminated() &&
           fruitless < settings_.send_connect_attempts) {
      // A connection is made for an item to publish, never for an answer still empty.
      if (pending.empty()) {
        TakeItems(pending, kIdleLook);
        continue;
      }
      if (!ReTryConnect(false, FTopic)) {
        failure = "cannot connect to the broker: " + last_connect_failure_;
        ++fruitless;
        continue;
      }
      Round round = PublishRound(pending);
      if (!round.failure.empty()) failure = round.failure;
      fruitless = round.progress || pending.empty() ? 0 : fruitless + 1;
    }
    if (Terminated() && !(items_ended_ && pending.empty())) failure = "the server is stopping";
  } catch (const std::exception& e) {
    log::Error(e.what());
    failure = e.what();
  }
  if (FBrokerConnection) FBrokerConnection->Close();
  for (const Pending& p : pending) {
    log::Error(name + " dropped answer item for " + AnswerItemLabel(p.item.topic(), p.item.text()));
    feed_->Drop(p.place, failure);
  }
  // What the maker adds from here on is dropped as it comes; the report follows its Finish.
  feed_->End(failure);
  // Nothing else is published from here on; a status text queued on a send thread is
  // dropped with a log line as before.
  DropQueues();
}

TTolvaPelmoRabbitMQQuarlSendThread::Round TTolvaPelmoRabbitMQQuarlSendThread::PublishRound(
    std::deque<Pending>& pending) {
  const std::string name(ClassName());
  stomp::StompConnection& connection = *FBrokerConnection;
  using Wait = stomp::StompConnection::ReceiptWait;
  Round round;
  std::size_t written = 0;    // items handed to the connection, the last perhaps cut short
  std::optional<Wait> ended;  // how the wait for an item sent alone ended the round
  for (;;) {
    // A confirmed item is let go at once: a big answer holds only what is on its way.
    while (written > 0 && pending.front().receipt != 0 &&
           connection.Receipted(pending.front().receipt, true)) {
      pending.pop_front();
      --written;
      round.progress = true;
    }
    if (Terminated()) break;
    if (written == pending.size()) {
      if (items_ended_) break;
      if (!TakeItems(pending, kIdleLook) && connection.broken()) break;
      continue;
    }
    // An item sent alone goes once every item before it is confirmed, and holds back the
    // next until it is confirmed itself: a refusal meanwhile can be about it alone.
    if (written > 0 && (pending[written].alone || pending[written - 1].alone)) {
      const Wait wait =
          connection.WaitForReceipt(pending[written - 1].receipt, settings_.receipt_wait);
      if (wait != Wait::kReceived) {
        ended = wait;
        break;
      }
      // That receipt confirms every item written before it as well.
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(written));
      written = 0;
      round.progress = true;
      continue;
    }
    // The broker's ERROR that broke the connection came before this item was written, so
    // it cannot be about the item; written on, its write would fail and leave it the one
    // unconfirmed, to be blamed. It goes on the next connection instead.
    if (connection.broken()) break;
    Pending& p = pending[written];
    const SendOutcome outcome = DoSendDestinationMessage(p.item, &p.receipt);
    if (outcome == SendOutcome::kRefusedTopic) {
      feed_->Drop(p.place, "refused topic name \"" + std::string(p.item.topic()) + "\"");
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(written));
      round.progress = true;
      continue;
    }
    ++written;
    if (outcome == SendOutcome::kConnectionFailed) break;
  }

  // The last item's receipt confirms every item before it. It is waited for before
  // DISCONNECT: the broker answers DISCONNECT at once and closes, and an ERROR about an item
  // it refused meanwhile would never arrive. Without it, the receipts that arrived say how
  // far the broker got.
  bool all_confirmed = false;
  std::string failure;
  const std::uint64_t last = written > 0 ? pending[written - 1].receipt : 0;
  const Wait wait = ended          ? *ended
                    : written == 0 ? Wait::kReceived
                    : last == 0    ? Wait::kBroken  // its write failed
                                   : connection.WaitForReceipt(last, settings_.receipt_wait);
  switch (wait) {
    case Wait::kReceived:
      all_confirmed = true;
      break;
    case Wait::kBroken:
      failure = connection.failure().empty() ? "connection broken" : connection.failure();
      break;
    case Wait::kStalled:
      failure = "no receipt from the broker within " +
                std::to_string(settings_.receipt_wait.count()) + " ms";
      break;
  }
  if (all_confirmed) {
    // A clean goodbye; what it answers changes nothing about the items.
    try {
      (void)connection.WaitForReceipt(connection.Disconnect(), settings_.receipt_wait);
    } catch (const std::exception&) {
    }
  }
  connection.Close();

  const auto confirmed = [&](std::size_t i) {
    return pending[i].receipt != 0 && (all_confirmed || connection.Receipted(pending[i].receipt));
  };
  const std::optional<stomp::BrokerError> error = connection.broker_error();
  const std::string error_text = !error                  ? std::string()
                                 : !error->message.empty() ? error->message
                                                           : error->body;
  if (error && !all_confirmed) failure = error_text;
  // The broker's ERROR names no item: it is about one that it has not confirmed (a broker
  // may refuse an item before it has read all of it, so that item's own write may have
  // failed). RabbitMQ confirms an item only once it is in every subscriber's queue, and
  // the receipts it still owes when it refuses one may come after the ERROR or never, so
  // several items may be unconfirmed, most of them delivered. Only an item unconfirmed
  // alone is surely the one refused; when there are several, none is blamed yet: they go
  // again one at a time, and the refusal then falls on its own. Even then the refusal may
  // be the broker's state rather than the item's (a virtual host being deleted takes its
  // rights and exchanges before it closes the connections; a connection's process dying
  // fails the frame in hand): unless it refuses the item for what it is (its size), the
  // item goes once more, alone on a new connection, and only a second refusal is its own.
  std::vector<std::size_t> unconfirmed;
  std::vector<std::string_view> topics;
  for (std::size_t i = 0; error && i < written; ++i) {
    if (confirmed(i)) continue;
    unconfirmed.push_back(i);
    topics.push_back(pending[i].item.topic());
  }
  std::size_t refused = pending.size();
  bool narrowing = false;  // several items may be the one refused
  bool trying_again = false;  // the one unconfirmed goes once more before it is refused
  if (!unconfirmed.empty() && ErrorConcernsItems(name, *error, topics)) {
    if (unconfirmed.size() > 1) {
      narrowing = true;
    } else if (pending[unconfirmed.front()].refused_once ||
               BrokerRefusedForGood(error->body)) {
      refused = unconfirmed.front();
    } else {
      trying_again = true;
      pending[unconfirmed.front()].refused_once = true;
    }
  }

  std::deque<Pending> again;
  std::vector<std::string> unknown;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    Pending& p = pending[i];
    if (i == refused) {
      const std::string size = std::to_string(p.item.text().size());
      const std::string& message = error_text;
      log::Error(name + " answer item refused by the broker: " +
                 AnswerItemLabel(p.item.topic(), p.item.text()) + " (" + size +
                 " bytes): " + message);
      feed_->Drop(p.place, "refused by the broker (" + size + " bytes): " + message);
      round.progress = true;
    } else if (i < written && confirmed(i)) {
      round.progress = true;
    } else {
      if (i < written) {
        unknown.push_back(AnswerItemLabel(p.item.topic(), p.item.text()));
        p.alone = p.alone || narrowing || trying_again;
      }
      p.receipt = 0;
      again.push_back(std::move(p));
    }
  }
  if (!unknown.empty()) {
    log::Error(name + " answer items not known to have arrived (" + failure +
               "), to be sent again" +
               (narrowing      ? " one at a time, to find the one the broker refused"
                : trying_again ? " alone, on a new connection, before it counts as refused"
                               : "") +
               ": " + Labels(unknown));
  }
  // A refusal narrowed down to the items sent again is progress: sent alone, each is
  // confirmed or refused; so is a first refusal of an item, which a second one settles.
  if (narrowing || trying_again) round.progress = true;
  pending = std::move(again);
  round.failure = pending.empty() ? std::string() : failure;
  return round;
}

}  // namespace tolva::bus
