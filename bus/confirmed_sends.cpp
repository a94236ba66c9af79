#include "bus/confirmed_sends.h"

#include <exception>
#include <utility>
#include <vector>

#include "base/log.h"
#include "bus/access_refusal.h"
#include "bus/answer_item.h"
#include "bus/broker_close.h"

namespace tolva::bus {
namespace {

std::string Labels(const std::vector<std::string>& labels) {
  std::string out;
  for (const std::string& label : labels) {
    if (!out.empty()) out += ", ";
    out += label;
  }
  return out;
}

}  // namespace

ConfirmedSends::ConfirmedSends(std::string name, Words words, Label label, Drop drop,
                               bool quiet_close_refuses)
    : name_(std::move(name)),
      words_(std::move(words)),
      label_(std::move(label)),
      drop_(std::move(drop)),
      quiet_close_refuses_(quiet_close_refuses) {}

void ConfirmedSends::Add(std::size_t place, DestinationLine item) {
  pending_.push_back({place, std::move(item)});
}

void ConfirmedSends::Begin(stomp::StompConnection& connection) {
  connection_ = &connection;
  written_ = 0;
  ended_.reset();
  progress_ = false;
}

void ConfirmedSends::LetGoConfirmed() {
  // A confirmed text is let go at once: a big answer holds only what is on its way.
  while (written_ > 0 && pending_.front().receipt != 0 &&
         connection_->Receipted(pending_.front().receipt, true)) {
    pending_.pop_front();
    --written_;
    progress_ = true;
  }
}

bool ConfirmedSends::ReadyForNext(std::chrono::milliseconds stall) {
  // A text sent alone goes once every text before it is confirmed, and holds back the next
  // until it is confirmed itself: a refusal meanwhile can be about it alone.
  if (written_ == 0 || (!pending_[written_].alone && !pending_[written_ - 1].alone)) return true;
  const Wait wait = connection_->WaitForReceipt(pending_[written_ - 1].receipt, stall);
  if (wait != Wait::kReceived) {
    ended_ = wait;
    return false;
  }
  // That receipt confirms every text written before it as well.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(written_));
  written_ = 0;
  progress_ = true;
  return true;
}

void ConfirmedSends::DropNext(const std::string& reason) {
  drop_(pending_[written_], reason);
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(written_));
  progress_ = true;
}

bool ConfirmedSends::ErrorConcernsTexts(const stomp::BrokerError& error,
                                        const std::vector<std::string_view>& topics) const {
  // The broker closing the connection itself (an operator, a node's maintenance or shutdown)
  // concerns none: like a plain disconnect, it costs the texts nothing (they go again on a
  // new connection). Nor does an access refusal that names neither an exchange they publish
  // on nor a key in it: it is logged once, with the right the login lacks.
  if (BrokerClosedTheConnection(error.message, error.body)) return false;
  const std::optional<AccessRefusal> refusal = ReadAccessRefusal(error.body);
  if (!refusal) return true;
  for (std::string_view topic : topics) {
    const std::optional<std::string> destination = TopicDestination(topic);
    if (!destination || RefusalConcerns(*refusal, *destination)) return true;
  }
  // What a bus thread writes besides its texts asks for no right of its own: a refusal that
  // names no right is of "write".
  const std::string right = refusal->right.empty() ? "write" : refusal->right;
  log::Error(name_ + " the broker refused what is not " + words_.a_kind + ": the login '" +
             refusal->user + "' lacks the " + right + " right on " + refusal->resource + "; no " +
             words_.kind + " is counted as lost on its account");
  return false;
}

ConfirmedSends::Round ConfirmedSends::End(std::optional<Wait> ended,
                                          std::chrono::milliseconds stall, bool disconnect,
                                          const std::string& failure_given) {
  stomp::StompConnection& connection = *connection_;
  Round round{progress_, {}};
  // The last text's receipt confirms every text before it. It is waited for before
  // DISCONNECT: the broker answers DISCONNECT at once and closes, and an ERROR about a text
  // it refused meanwhile would never arrive. Without it, the receipts that arrived say how
  // far the broker got.
  if (!ended) ended = ended_;
  bool all_confirmed = false;
  std::string failure;
  const std::uint64_t last = written_ > 0 ? pending_[written_ - 1].receipt : 0;
  const Wait wait = ended           ? *ended
                    : written_ == 0 ? Wait::kReceived
                    : last == 0     ? Wait::kBroken  // its write failed
                                    : connection.WaitForReceipt(last, stall);
  switch (wait) {
    case Wait::kReceived:
      all_confirmed = true;
      break;
    case Wait::kBroken:
      failure = !connection.failure().empty() ? connection.failure()
                : !failure_given.empty()      ? failure_given
                                              : "connection broken";
      break;
    case Wait::kStalled:
      failure = !failure_given.empty()
                    ? failure_given
                    : "no receipt from the broker within " + std::to_string(stall.count()) + " ms";
      break;
  }
  if (all_confirmed && disconnect) {
    // A clean goodbye; what it answers changes nothing about the texts.
    try {
      (void)connection.WaitForReceipt(connection.Disconnect(), stall);
    } catch (const std::exception&) {
    }
  }
  connection.Close();

  // A text that came back on a subscription of the connection's own reached every subscriber
  // of its topic, whatever became of its receipt.
  const auto confirmed = [&](std::size_t i) {
    const std::uint64_t receipt = pending_[i].receipt;
    return receipt != 0 &&
           (all_confirmed || connection.Receipted(receipt) || connection.Echoed(receipt));
  };
  const std::optional<stomp::BrokerError> error = connection.broker_error();
  const bool quiet_refusal = !error && quiet_close_refuses_ && connection.closed_quietly();
  const std::string error_text = !error                    ? failure
                                 : !error->message.empty() ? error->message
                                                           : error->body;
  if (error && !all_confirmed) failure = error_text;
  // The broker's ERROR names no text: it is about one that it has not confirmed (a broker
  // may refuse a text before it has read all of it, so that text's own write may have
  // failed). RabbitMQ confirms a text only once it is in every subscriber's queue, and the
  // receipts it still owes when it refuses one may come after the ERROR or never, so several
  // texts may be unconfirmed, most of them delivered. Only a text unconfirmed alone is surely
  // the one refused; when there are several, none is blamed yet: they go again one at a time,
  // and the refusal then falls on its own. Even then the refusal may be the broker's state
  // rather than the text's (a virtual host being deleted takes its rights and exchanges
  // before it closes the connections; a connection's process dying fails the frame in hand):
  // unless it refuses the text for what it is (its size), the text goes once more, alone on a
  // new connection, and only a second refusal is its own.
  std::vector<std::size_t> unconfirmed;
  std::vector<std::string_view> topics;
  for (std::size_t i = 0; (error || quiet_refusal) && i < written_; ++i) {
    if (confirmed(i)) continue;
    unconfirmed.push_back(i);
    topics.push_back(pending_[i].item.topic());
  }
  std::size_t refused = pending_.size();
  bool narrowing = false;     // several texts may be the one refused
  bool trying_again = false;  // the one unconfirmed goes once more before it is refused
  if (!unconfirmed.empty() && (quiet_refusal || ErrorConcernsTexts(*error, topics))) {
    if (unconfirmed.size() > 1) {
      narrowing = true;
    } else if (pending_[unconfirmed.front()].refused_once ||
               (error && BrokerRefusedForGood(error->body))) {
      refused = unconfirmed.front();
    } else {
      trying_again = true;
      pending_[unconfirmed.front()].refused_once = true;
    }
  }

  std::deque<Pending> again;
  std::vector<std::string> unknown;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    Pending& p = pending_[i];
    if (i == refused) {
      const std::string size = std::to_string(p.item.text().size());
      log::Error(name_ + " " + words_.one + " refused by the broker: " + label_(p.item) + " (" +
                 size + " bytes): " + error_text);
      drop_(p, "refused by the broker (" + size + " bytes): " + error_text);
      round.progress = true;
    } else if (i < written_ && confirmed(i)) {
      round.progress = true;
    } else {
      if (i < written_) {
        unknown.push_back(label_(p.item));
        p.alone = p.alone || narrowing || trying_again;
      }
      p.receipt = 0;
      again.push_back(std::move(p));
    }
  }
  if (!unknown.empty()) {
    // A quiet close is far more often the broker's death than a refusal: said as a plain one.
    log::Error(name_ + " " + words_.many + " not known to have arrived (" + failure +
               "), to be sent again" +
               (!error         ? ""
                : narrowing    ? " one at a time, to find the one the broker refused"
                : trying_again ? " alone, on a new connection, before it counts as refused"
                               : "") +
               ": " + Labels(unknown));
  }
  // A refusal narrowed down to the texts sent again is progress: sent alone, each is
  // confirmed or refused; so is a first refusal of a text, which a second one settles.
  if (narrowing || trying_again) round.progress = true;
  pending_ = std::move(again);
  written_ = 0;
  connection_ = nullptr;
  round.failure = pending_.empty() ? std::string() : failure;
  return round;
}

}  // namespace tolva::bus
