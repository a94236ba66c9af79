#ifndef TOLVA_BUS_ANSWER_FEED_H_
#define TOLVA_BUS_ANSWER_FEED_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <stop_token>
#include <string>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "bus/answer_item.h"

namespace tolva::bus {

// The hand-over of one answer's items from whoever makes them to the send thread that
// publishes them, and the one record of what was lost on the way.
//
// Each item keeps its place (from 0, in the order added). The undelivered report waits for
// both ends: the maker's Finish (only then is the item count known) and the sender's End
// (only then is it known what was lost). Whichever of the two comes second reports, on its
// own thread, outside the lock. Once the sender has ended, an item added later is dropped at
// once, so a request still being collected never waits for a sender that is gone.
// Thread-safe. Shared by the maker's handle and the send thread.
class AnswerFeed {
 public:
  struct Item {
    std::size_t place = 0;
    std::string item;  // MakeAnswerItem form
  };

  // `sender_name` begins the log lines of the items dropped here.
  explicit AnswerFeed(std::string sender_name) : sender_name_(std::move(sender_name)) {}
  AnswerFeed(const AnswerFeed&) = delete;
  AnswerFeed& operator=(const AnswerFeed&) = delete;

  // The maker's side (see AnswerStream).
  void Add(std::string item) EXCLUDES(mutex_);
  void Finish(UndeliveredHandler undelivered) EXCLUDES(mutex_);

  // The sender's side.
  enum class Next {
    kItems,  // the items waiting were appended to `items`
    kNone,   // none yet: `wait` passed or `stop` was requested
    kEnd,    // the maker finished and every item has been taken
  };
  // Waits up to `wait` (cut short by `stop`) until the maker finished, kWakeBytes wait or
  // the answer's first item is there, then takes every item waiting. Items arrive every
  // fraction of a millisecond while a request is collected; each wake-up of the sender
  // costs a context switch there and another on its connection's receiving thread (the
  // broker's receipt), so small items are taken a batch at a time.
  Next Take(std::deque<Item>& items, std::stop_token stop, std::chrono::milliseconds wait)
      EXCLUDES(mutex_);
  static constexpr std::size_t kWakeBytes = 256 * 1024;
  // Records an item as lost for good; the lowest place lost gives the report its reason.
  void Drop(std::size_t place, const std::string& reason) EXCLUDES(mutex_);
  // The sender has ended: the items not taken yet, and any added later, are logged and
  // dropped for `reason`.
  void End(const std::string& reason) EXCLUDES(mutex_);

 private:
  void DropLocked(std::size_t place, const std::string& reason) REQUIRES(mutex_);
  void LogDropped(const std::string& item) const;
  // Tells the handler once both ends are done; the caller holds no lock.
  void ReportIfDone() EXCLUDES(mutex_);

  const std::string sender_name_;
  mutable Mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Item> queue_ GUARDED_BY(mutex_);
  std::size_t queued_bytes_ GUARDED_BY(mutex_) = 0;
  bool taken_any_ GUARDED_BY(mutex_) = false;
  std::size_t added_ GUARDED_BY(mutex_) = 0;
  bool finished_ GUARDED_BY(mutex_) = false;
  bool ended_ GUARDED_BY(mutex_) = false;
  bool reported_ GUARDED_BY(mutex_) = false;
  std::string end_reason_ GUARDED_BY(mutex_);
  UndeliveredItems undelivered_ GUARDED_BY(mutex_);
  UndeliveredHandler on_undelivered_ GUARDED_BY(mutex_);
};

}  // namespace tolva::bus

#endif  // TOLVA_BUS_ANSWER_FEED_H_
