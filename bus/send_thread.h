#ifndef TOLVA_BUS_SEND_THREAD_H_
#define TOLVA_BUS_SEND_THREAD_H_

#include <memory>

#include "bus/monitor_thread.h"

namespace tolva::bus {

// A send thread: connects once (retrying up to settings.send_connect_attempts times),
// publishes its answer items in order, each on the topic it names, and ends. It does not
// subscribe, so it never hands channel texts to a handler; a handler passed in is unused.
// If it cannot connect, or is terminated, every item left is logged as dropped at error
// level. Its status-text queue (AddMessage) is never published.
//
// Typical use by the request handler (nobody keeps a reference afterwards):
//   auto sender = std::make_unique<TTolvaPelmoRabbitMQQuarlSendThread>(
//       BrokerUrlFor(settings), channel_topic, nullptr, settings);
//   sender->SetLogin(settings.user_name, settings.password);
//   for (auto& item : items) sender->AddDestinationMessage(std::move(item));
//   TTolvaPelmoRabbitMQQuarlSendThread::Launch(std::move(sender));
class TTolvaPelmoRabbitMQQuarlSendThread : public TTolvaPelmoRabbitMQMonitorThread {
 public:
  using TTolvaPelmoRabbitMQMonitorThread::TTolvaPelmoRabbitMQMonitorThread;
  ~TTolvaPelmoRabbitMQQuarlSendThread() override;

  // Starts `thread` on a thread of its own that frees it when its body ends; the bus layer
  // owns it meanwhile (see bus_activity.h for terminating and waiting at shutdown).
  static void Launch(std::unique_ptr<TTolvaPelmoRabbitMQQuarlSendThread> thread);

  std::string_view ClassName() const override { return "TTolvaPelmoRabbitMQQuarlSendThread"; }

 protected:
  void Execute() override;
};

}  // namespace tolva::bus

#endif  // TOLVA_BUS_SEND_THREAD_H_
