#ifndef TOLVA_BUS_ANSWER_STREAM_H_
#define TOLVA_BUS_ANSWER_STREAM_H_

#include <string>

#include "bus/answer_item.h"

namespace tolva::bus {

// One request's answer on its way out while it is still being made: each answer item
// (MakeAnswerItem) is handed over as soon as it exists, so publishing overlaps the making
// of the next one. Items keep the order they were added in; the closing item comes last,
// then Finish.
//
// Add and Finish may be called from any thread, one call at a time (the maker hands the
// stream on, it does not share it). Freeing a stream without Finish ends the answer with
// what was added and reports nothing.
class AnswerStream {
 public:
  virtual ~AnswerStream() = default;

  // Hands on one answer item. Never blocks on the broker.
  virtual void Add(std::string item) = 0;

  // No item follows. `undelivered` hears once, on some thread, of the items that could not
  // be delivered (not at all when every item arrived); the item count it gets is the number
  // of items added. Call once, after the last Add.
  virtual void Finish(UndeliveredHandler undelivered) = 0;
};

}  // namespace tolva::bus

#endif  // TOLVA_BUS_ANSWER_STREAM_H_
