#ifndef TOLVA_BUS_SEND_THREAD_H_
#define TOLVA_BUS_SEND_THREAD_H_

#include <deque>
#include <memory>
#include <string>

#include "bus/answer_feed.h"
#include "bus/answer_item.h"
#include "bus/answer_stream.h"
#include "bus/bus_activity.h"
#include "bus/confirmed_sends.h"
#include "bus/monitor_thread.h"

namespace tolva::bus {

// A send thread: connects, publishes one answer's items in order, each on the topic it
// names, and ends once the answer is finished and every item is confirmed or dropped. It
// does not subscribe, so it never hands channel texts to a handler; a handler passed in is
// unused. Its status-text queue (AddMessage) is never published.
//
// The items may all be there before the start (AddDestinationMessage, then Launch), or come
// while the answer is still being made (Open, then the stream's Add and Finish): each is
// published as soon as the thread has it, and while none is waiting the connection stays
// open for the next.
//
// Delivery is confirmed, not assumed: each item's SEND asks the broker for a receipt
// (StompConnection::SendWithReceipt), so confirming needs no broker right beyond publishing
// the items. It lets go of each item as soon as its receipt is in, and once the answer is
// finished waits for the last item's receipt before it says DISCONNECT and closes. Items a
// connection did not confirm go again on a new one, and an item the broker refuses is dropped
// by the rules of ConfirmedSends (confirmed_sends.h); the items after it go out on a new
// connection.
//
// It gives up after settings.send_connect_attempts attempts in a row that deliver nothing
// (failed connects, each followed by settings.reconnect_wait, or connections that confirm
// nothing), and when it is terminated; items added after that are dropped at once. Every
// item it drops is logged at error level, and the answer's undelivered handler is told
// once, after the answer is finished and the thread has ended (on whichever thread came
// last).
//
// Typical use by the request handler (nobody keeps a reference to the thread):
//   auto sender = std::make_unique<TTolvaPelmoRabbitMQQuarlSendThread>(
//       BrokerUrlFor(settings), channel_topic, nullptr, settings);
//   sender->SetLogin(settings.user_name, settings.password);
//   std::unique_ptr<AnswerStream> answer =
//       TTolvaPelmoRabbitMQQuarlSendThread::Open(std::move(sender), activity);
//   answer->Add(first_item);  // ... each item as it is made, the closing item last
//   answer->Finish(report);
class TTolvaPelmoRabbitMQQuarlSendThread : public TTolvaPelmoRabbitMQMonitorThread {
 public:
  // Created suspended with two empty queues; `handler` is unused.
  TTolvaPelmoRabbitMQQuarlSendThread(std::string broker_url, std::string topic, TextHandler handler,
                                     BusSettings settings = {});

  // Who hears of items dropped for good, for Launch. Set before Launch.
  void SetOnUndelivered(UndeliveredHandler handler);

  // Starts `thread` on a thread of its own that frees it when its body ends; it is listed
  // with `activity` meanwhile (see bus_activity.h for terminating and waiting at shutdown).
  // The items added with AddDestinationMessage before go first. When
  // settings.max_send_threads send threads of `activity` already run, nothing starts: every
  // item of the answer is dropped, at once and on the calling thread (later ones as they
  // are added), and reported on the thread that finishes the answer.
  static std::unique_ptr<AnswerStream> Open(
      std::unique_ptr<TTolvaPelmoRabbitMQQuarlSendThread> thread,
      std::shared_ptr<BusActivity> activity);

  // Open for an answer whose items were all added with AddDestinationMessage; the handler
  // set with SetOnUndelivered hears of what is lost. Returns false when the thread was
  // refused (the answer is then reported before this returns).
  static bool Launch(std::unique_ptr<TTolvaPelmoRabbitMQQuarlSendThread> thread,
                     std::shared_ptr<BusActivity> activity);

  std::string_view ClassName() const override { return "TTolvaPelmoRabbitMQQuarlSendThread"; }

 protected:
  void Execute() override;

 private:
  // Starts the thread, or ends the feed when the bound is reached.
  static bool Start(std::unique_ptr<TTolvaPelmoRabbitMQQuarlSendThread> thread,
                    std::shared_ptr<BusActivity> activity);
  // Waits up to `wait` for the feed's next items (appended to sends_) or its end
  // (items_ended_). Returns false when neither came.
  bool TakeItems(std::chrono::milliseconds wait);
  // Publishes what sends_ holds, then each item as it comes, on the current connection;
  // what is left in sends_ afterwards is to be sent again.
  ConfirmedSends::Round PublishRound();

  UndeliveredHandler on_undelivered_;
  const std::shared_ptr<AnswerFeed> feed_ =
      std::make_shared<AnswerFeed>("TTolvaPelmoRabbitMQQuarlSendThread");
  bool items_ended_ = false;  // the feed said kEnd; the body's thread only
  ConfirmedSends sends_;      // the body's thread only
};

}  // namespace tolva::bus

#endif  // TOLVA_BUS_SEND_THREAD_H_
