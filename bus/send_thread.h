#ifndef TOLVA_BUS_SEND_THREAD_H_
#define TOLVA_BUS_SEND_THREAD_H_

#include <memory>
#include <string>
#include <vector>

#include "bus/answer_item.h"
#include "bus/bus_activity.h"
#include "bus/monitor_thread.h"

namespace tolva::bus {

// A send thread: connects, publishes its answer items in order, each on the topic it names,
// and ends. It does not subscribe, so it never hands channel texts to a handler; a handler
// passed in is unused. Its status-text queue (AddMessage) is never published.
//
// Delivery is confirmed, not assumed: after each item it asks the broker for a receipt
// (StompConnection::Checkpoint), and it ends with DISCONNECT and waits for that receipt
// before it closes. When a connection ends first (the broker closed it, a write or the wait
// for receipts failed), the items it did not confirm are logged at error level as not known
// to have arrived and go out again on a new connection; no confirmed item is sent twice. An
// item the broker answers with ERROR (e.g. over its size limit) is logged with its table and
// size and dropped, and the items after it go out on a new connection.
//
// It gives up after settings.send_connect_attempts attempts in a row that deliver nothing
// (failed connects, each followed by settings.reconnect_wait, or connections that confirm
// nothing), and when it is terminated. Every item it drops is logged at error level and the
// handler set with SetOnUndelivered is told once, on the send thread, before it ends.
//
// Typical use by the request handler (nobody keeps a reference afterwards):
//   auto sender = std::make_unique<TTolvaPelmoRabbitMQQuarlSendThread>(
//       BrokerUrlFor(settings), channel_topic, nullptr, settings);
//   sender->SetLogin(settings.user_name, settings.password);
//   for (auto& item : items) sender->AddDestinationMessage(std::move(item));
//   sender->SetOnUndelivered(report);
//   TTolvaPelmoRabbitMQQuarlSendThread::Launch(std::move(sender), activity);
class TTolvaPelmoRabbitMQQuarlSendThread : public TTolvaPelmoRabbitMQMonitorThread {
 public:
  using TTolvaPelmoRabbitMQMonitorThread::TTolvaPelmoRabbitMQMonitorThread;

  // Who hears of items dropped for good. Set before Launch.
  void SetOnUndelivered(UndeliveredHandler handler);

  // Starts `thread` on a thread of its own that frees it when its body ends; it is listed
  // with `activity` meanwhile (see bus_activity.h for terminating and waiting at shutdown).
  // When settings.max_send_threads send threads of `activity` already run, nothing starts:
  // every item is dropped and reported at once, on the calling thread, and the result is
  // false.
  static bool Launch(std::unique_ptr<TTolvaPelmoRabbitMQQuarlSendThread> thread,
                     std::shared_ptr<BusActivity> activity);

  std::string_view ClassName() const override { return "TTolvaPelmoRabbitMQQuarlSendThread"; }

 protected:
  void Execute() override;

 private:
  struct Pending {
    std::size_t place;  // in the order the items were added
    std::string item;
  };
  struct Round {
    bool progress = false;  // an item was confirmed or dropped for good
    std::string failure;    // why the connection ended early ("" when all was confirmed)
  };

  // Empties the answer-item queue into a list that keeps each item's place.
  std::vector<Pending> TakeItems();
  // Publishes `pending` on the current connection and removes what the broker confirmed or
  // refused for good; what is left is to be sent again.
  Round PublishRound(std::vector<Pending>& pending);
  void Drop(const Pending& p, const std::string& reason);
  // Logs and reports what was dropped, once.
  void Report(std::vector<Pending> left, const std::string& reason);

  UndeliveredHandler on_undelivered_;
  UndeliveredItems undelivered_;  // the body's thread only
};

}  // namespace tolva::bus

#endif  // TOLVA_BUS_SEND_THREAD_H_
