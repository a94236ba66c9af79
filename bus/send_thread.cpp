#include "bus/send_thread.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "bus/answer_item.h"
#include "base/log.h"

namespace tolva::bus {
namespace {

// One per pending item: the receipt that confirms it, 0 while it has not been written whole.
using Receipts = std::vector<std::uint64_t>;

std::string Labels(const std::vector<std::string>& labels) {
  std::string out;
  for (const std::string& label : labels) {
    if (!out.empty()) out += ", ";
    out += label;
  }
  return out;
}

}  // namespace

void TTolvaPelmoRabbitMQQuarlSendThread::SetOnUndelivered(UndeliveredHandler handler) {
  on_undelivered_ = std::move(handler);
}

bool TTolvaPelmoRabbitMQQuarlSendThread::Launch(
    std::unique_ptr<TTolvaPelmoRabbitMQQuarlSendThread> thread,
    std::shared_ptr<BusActivity> activity) {
  const int bound = thread->settings_.max_send_threads;
  std::unique_ptr<PelmoRabbitMQClientBaseThread> owned = std::move(thread);
  if (StartOwned(owned, bound, std::move(activity))) return true;
  auto* refused = static_cast<TTolvaPelmoRabbitMQQuarlSendThread*>(owned.get());
  refused->Report(refused->TakeItems(),
                  "too many answers waiting for the broker (" + std::to_string(bound) + ")");
  return false;
}

std::vector<TTolvaPelmoRabbitMQQuarlSendThread::Pending>
TTolvaPelmoRabbitMQQuarlSendThread::TakeItems() {
  std::vector<Pending> items;
  for (std::string item; TakeDestinationMessage(item);) {
    items.push_back({items.size(), std::move(item)});
  }
  undelivered_.item_count = items.size();
  return items;
}

void TTolvaPelmoRabbitMQQuarlSendThread::Execute() {
  log::Message(std::string(ClassName()) + " Start Execute");
  std::vector<Pending> pending = TakeItems();
  std::string failure;
  try {
    SetUpConnection(FBrokerURL);
    // No subscription: the listener alone hands channel texts to the handler, so a request
    // is handled once however many answers are on their way.
    int fruitless = 0;
    while (!pending.empty() && !Terminated() && fruitless < settings_.send_connect_attempts) {
      if (!ReTryConnect(false, FTopic)) {
        failure = "cannot connect to the broker: " + last_connect_failure_;
        ++fruitless;
        continue;
      }
      Round round = PublishRound(pending);
      if (!round.failure.empty()) failure = round.failure;
      fruitless = round.progress ? 0 : fruitless + 1;
    }
    if (!pending.empty() && Terminated()) failure = "the server is stopping";
  } catch (const std::exception& e) {
    log::Error(e.what());
    failure = e.what();
  }
  if (FBrokerConnection) FBrokerConnection->Close();
  Report(std::move(pending), failure);
  // Nothing else is published from here on; a status text queued on a send thread is
  // dropped with a log line as before.
  DropQueues();
}

TTolvaPelmoRabbitMQQuarlSendThread::Round TTolvaPelmoRabbitMQQuarlSendThread::PublishRound(
    std::vector<Pending>& pending) {
  const std::string name(ClassName());
  stomp::StompConnection& connection = *FBrokerConnection;
  Receipts receipts(pending.size(), 0);
  std::vector<bool> refused_topic(pending.size(), false);
  std::size_t attempted = 0;  // items handed to the connection, the last perhaps cut short
  for (std::size_t i = 0; i < pending.size() && !Terminated(); ++i) {
    AnswerItem a = SplitAnswerItem(pending[i].item);
    const SendOutcome outcome = DoSendDestinationMessage(a.topic, a.text, &receipts[i]);
    if (outcome == SendOutcome::kRefusedTopic) {
      refused_topic[i] = true;
      continue;
    }
    attempted = i + 1;
    if (outcome == SendOutcome::kConnectionFailed) break;
  }

  // DISCONNECT's receipt confirms every frame before it; without it, the receipts that
  // arrived say how far the broker got.
  bool all_confirmed = false;
  std::string failure;
  try {
    const std::uint64_t bye = connection.Disconnect();
    switch (connection.WaitForReceipt(bye, settings_.receipt_wait)) {
      case stomp::StompConnection::ReceiptWait::kReceived:
        all_confirmed = true;
        break;
      case stomp::StompConnection::ReceiptWait::kBroken:
        failure = connection.failure();
        break;
      case stomp::StompConnection::ReceiptWait::kStalled:
        failure = "no receipt from the broker within " +
                  std::to_string(settings_.receipt_wait.count()) + " ms";
        break;
    }
  } catch (const std::exception& e) {
    failure = connection.failure().empty() ? e.what() : connection.failure();
  }
  connection.Close();

  // The broker handles a connection's frames in order: an ERROR is about the first item it
  // had not confirmed when the ERROR came (a broker may refuse an item before it has read
  // all of it, so that item's own write may have failed).
  const auto confirmed = [&](std::size_t i, bool before_error) {
    return receipts[i] != 0 &&
           ((all_confirmed && !before_error) || connection.Receipted(receipts[i], before_error));
  };
  const std::optional<stomp::BrokerError> error = connection.broker_error();
  std::size_t refused = pending.size();
  for (std::size_t i = 0; error && i < attempted; ++i) {
    if (!refused_topic[i] && !confirmed(i, true)) {
      refused = i;
      break;
    }
  }

  Round round;
  std::vector<Pending> again;
  std::vector<std::string> unknown;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (i == refused) {
      const std::string size = std::to_string(SplitAnswerItem(pending[i].item).text.size());
      const std::string message = !error->message.empty() ? error->message : error->body;
      log::Error(name + " answer item refused by the broker: " + AnswerItemLabel(pending[i].item) +
                 " (" + size + " bytes): " + message);
      Drop(pending[i], "refused by the broker (" + size + " bytes): " + message);
      round.progress = true;
    } else if (refused_topic[i]) {
      Drop(pending[i], "refused topic name \"" + SplitAnswerItem(pending[i].item).topic + "\"");
      round.progress = true;
    } else if (confirmed(i, false)) {
      round.progress = true;
    } else {
      if (i < attempted) unknown.push_back(AnswerItemLabel(pending[i].item));
      again.push_back(std::move(pending[i]));
    }
  }
  if (!unknown.empty()) {
    log::Error(name + " answer items not known to have arrived (" + failure +
               "), to be sent again: " + Labels(unknown));
  }
  pending = std::move(again);
  round.failure = pending.empty() ? std::string() : failure;
  return round;
}

void TTolvaPelmoRabbitMQQuarlSendThread::Drop(const Pending& p, const std::string& reason) {
  if (undelivered_.items.empty() || p.place < undelivered_.items.front()) {
    undelivered_.reason = reason;
    undelivered_.items.insert(undelivered_.items.begin(), p.place);
  } else {
    undelivered_.items.push_back(p.place);
  }
}

void TTolvaPelmoRabbitMQQuarlSendThread::Report(std::vector<Pending> left,
                                                const std::string& reason) {
  for (const Pending& p : left) {
    LogDroppedItem(p.item);
    Drop(p, reason);
  }
  if (undelivered_.items.empty()) return;
  std::sort(undelivered_.items.begin(), undelivered_.items.end());  // the first stays first
  if (!on_undelivered_) return;
  try {
    on_undelivered_(undelivered_);
  } catch (const std::exception& e) {
    log::Error(e.what());
  }
}

}  // namespace tolva::bus
