#ifndef TOLVA_BUS_CONFIRMED_SENDS_H_
#define TOLVA_BUS_CONFIRMED_SENDS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "bus/destination_line.h"
#include "bus/io/stomp_connection.h"

namespace tolva::bus {

// The texts a bus thread publishes, from their first write until the broker confirms them,
// over as many connections as that takes: the one record of which are confirmed, which go
// again, and which the broker refused for good. The send thread keeps an answer's items here,
// the listener its channel texts.
//
// Each text's SEND asks for a receipt (StompConnection::SendWithReceipt); a text is let go
// once its receipt is in. When a connection ends first (the broker closed it, a write or the
// wait for receipts failed, the link went silent), the texts it did not confirm are logged at
// error level as not known to have arrived and go again on the next connection, before any
// text that never went; none confirmed goes twice. A text that came back on a subscription of
// the connection's own (a channel text, on the listener's) counts as confirmed then: the
// broker routed it to every subscriber. A text the broker answers with ERROR
// (e.g. over its size limit) is logged with its label and size and dropped. Two kinds of
// ERROR are not a text's: the broker closing the connection itself (an operator, a node's
// maintenance or shutdown; see broker_close.h), which costs no text, as a plain disconnect;
// and an access refusal that names neither the texts' exchange nor their topics, which is
// logged once with the right the login lacks. The ERROR names no text, and the broker may
// still owe receipts for texts it took before it (RabbitMQ confirms a text only once it is in
// every subscriber's queue): so a text is dropped only when it was the one unconfirmed, and,
// unless the broker refused it for its size (BrokerRefusedForGood), only when a refusal falls
// on it a second time, sent alone on a new connection: a refusal may be the broker's passing
// state (a virtual host being deleted, a connection's process ending). When several were
// unconfirmed, none is blamed: they go again on a new connection one at a time, each once the
// one before is confirmed, so that the refusal falls on the text it is about; the texts after
// them go out as before. No text is written on a connection the broker has already given up
// on.
//
// A round is one connection: Begin, then for each text to write ReadyForNext, Next and
// Written (or DropNext), LetGoConfirmed as often as suits, and End. Used by one thread only.
class ConfirmedSends {
 public:
  struct Pending {
    std::size_t place = 0;      // in the order the texts were added
    DestinationLine item;       // what goes on the wire
    std::uint64_t receipt = 0;  // on the current connection; 0 while not written whole
    // Among those unconfirmed when the broker refused one of them: it goes with no other
    // text unconfirmed on the connection.
    bool alone = false;
    // A refusal fell on it, the one unconfirmed, once: a second one, sent alone on a new
    // connection, makes it the text's own.
    bool refused_once = false;
  };
  // What a round came to.
  struct Round {
    bool progress = false;  // a text was confirmed or dropped for good
    std::string failure;    // why the connection ended early ("" when all was confirmed)
  };
  // How the log lines name the texts, e.g. "answer item", "answer items", "answer text",
  // "an answer text".
  struct Words {
    std::string one;
    std::string many;
    std::string kind;
    std::string a_kind;
  };
  // A text's label in the log lines, without its payload.
  using Label = std::function<std::string(const DestinationLine&)>;
  // A text dropped for good, and why.
  using Drop = std::function<void(const Pending&, const std::string& reason)>;

  // `name` begins the log lines (the class name of the thread). With `quiet_close_refuses`, a
  // connection the broker ends without a word (StompConnection::closed_quietly) counts as a
  // refusal of the texts it did not confirm, judged as an ERROR about them is: RabbitMQ's STOMP
  // adapter ends the connection so when a queue refuses a text sent with a receipt (a queue
  // of a peer's, bound to the topic, full and set to reject-publish), and would end every
  // connection the text goes on. A broker whose process died ends connections so too: a
  // text is dropped only when that falls on it twice, sent alone.
  ConfirmedSends(std::string name, Words words, Label label, Drop drop,
                 bool quiet_close_refuses = false);
  ConfirmedSends(const ConfirmedSends&) = delete;
  ConfirmedSends& operator=(const ConfirmedSends&) = delete;

  // Appends a text, to go after every text added before.
  void Add(std::size_t place, DestinationLine item);
  bool empty() const { return pending_.empty(); }
  const std::deque<Pending>& pending() const { return pending_; }

  // A round on `connection`, which must outlive it: nothing is written on it yet.
  void Begin(stomp::StompConnection& connection);
  // Whether every text held has been written on this round's connection.
  bool AllWritten() const { return written_ == pending_.size(); }
  // Lets go of the texts at the front that the connection confirmed before any ERROR.
  void LetGoConfirmed();
  // Before the next text goes: one sent alone goes once every text before it is confirmed,
  // and holds back the next until it is confirmed itself; this waits for that receipt while
  // the connection makes progress (at most `stall` without any). Returns false when the wait
  // ended otherwise: the round is over, End says how.
  [[nodiscard]] bool ReadyForNext(std::chrono::milliseconds stall);
  // The next text to write (only when !AllWritten()).
  Pending& Next() { return pending_[written_]; }
  // The next text was handed to the connection (its receipt set when written whole).
  void Written() { ++written_; }
  // The next text can never be published (its topic name is refused): dropped for `reason`.
  void DropNext(const std::string& reason);

  // Ends the round and closes the connection. Without `ended`, waits (as ReadyForNext) for
  // the last text's receipt, which confirms every text before it, and then, with
  // `disconnect`, says DISCONNECT. With `ended` (the connection already known to be lost:
  // kBroken or kStalled, `failure` saying why when the connection does not), judges by the
  // receipts that came. What is not confirmed stays held, to go again.
  Round End(std::optional<stomp::StompConnection::ReceiptWait> ended,
            std::chrono::milliseconds stall, bool disconnect, const std::string& failure = {});

 private:
  using Wait = stomp::StompConnection::ReceiptWait;

  // Whether the broker's ERROR may be about one of the texts unconfirmed on `topics`.
  bool ErrorConcernsTexts(const stomp::BrokerError& error,
                          const std::vector<std::string_view>& topics) const;

  const std::string name_;
  const Words words_;
  const Label label_;
  const Drop drop_;
  const bool quiet_close_refuses_;
  std::deque<Pending> pending_;
  stomp::StompConnection* connection_ = nullptr;  // the round's
  std::size_t written_ = 0;    // texts handed to the connection, the last perhaps cut short
  std::optional<Wait> ended_;  // how the wait for a text sent alone ended the round
  bool progress_ = false;
};

}  // namespace tolva::bus

#endif  // TOLVA_BUS_CONFIRMED_SENDS_H_
