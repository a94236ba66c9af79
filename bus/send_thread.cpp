#include "bus/send_thread.h"

#include <exception>
#include <utility>

#include "bus/answer_item.h"
#include "bus/log.h"

namespace tolva::bus {

TTolvaPelmoRabbitMQQuarlSendThread::~TTolvaPelmoRabbitMQQuarlSendThread() { Stop(); }

void TTolvaPelmoRabbitMQQuarlSendThread::Launch(
    std::unique_ptr<TTolvaPelmoRabbitMQQuarlSendThread> thread) {
  StartOwned(std::move(thread));
}

void TTolvaPelmoRabbitMQQuarlSendThread::Execute() {
  log::Message(std::string(ClassName()) + " Start Execute");
  try {
    SetUpConnection(FBrokerURL);
    // No subscription: the listener alone hands channel texts to the handler, so a request
    // is handled once however many answers are on their way.
    bool connected = false;
    for (int attempt = 0; attempt < settings_.send_connect_attempts && !connected && !Terminated();
         ++attempt) {
      connected = ReTryConnect(false, FTopic);
    }
    // Each item is removed before it is published: a failed publication is logged by
    // DoSendDestinationMessage and not retried.
    std::string item;
    while (connected && !Terminated() && TakeDestinationMessage(item)) {
      AnswerItem a = SplitAnswerItem(item);
      DoSendDestinationMessage(a.topic, a.text);
    }
  } catch (const std::exception& e) {
    log::Error(e.what());
  }
  // Whatever is still queued now will never be published; say so instead of losing it
  // without a word.
  DropQueues();
}

}  // namespace tolva::bus
