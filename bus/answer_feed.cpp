#include "bus/answer_feed.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "base/log.h"

namespace tolva::bus {

void AnswerFeed::Add(std::string item) {
  {
    MutexLock lock(mutex_);
    const std::size_t place = added_++;
    if (!ended_) {
      queued_bytes_ += item.size();
      queue_.push_back({place, std::move(item)});
      // The first item wakes the sender at once: its connect overlaps the making of the next.
      if (queued_bytes_ >= kWakeBytes || !taken_any_) changed_.notify_all();
      return;
    }
    DropLocked(place, end_reason_);
  }
  LogDropped(item);
}

void AnswerFeed::Finish(UndeliveredHandler undelivered) {
  {
    MutexLock lock(mutex_);
    finished_ = true;
    on_undelivered_ = std::move(undelivered);
    changed_.notify_all();
  }
  ReportIfDone();
}

AnswerFeed::Next AnswerFeed::Take(std::deque<Item>& items, std::stop_token stop,
                                  std::chrono::milliseconds wait) {
  MutexLock lock(mutex_);
  changed_.wait_for(mutex_, stop, wait, [this]() REQUIRES(mutex_) {
    return finished_ || queued_bytes_ >= kWakeBytes || (!taken_any_ && !queue_.empty());
  });
  if (queue_.empty()) return finished_ ? Next::kEnd : Next::kNone;
  for (Item& i : queue_) items.push_back(std::move(i));
  queue_.clear();
  queued_bytes_ = 0;
  taken_any_ = true;
  return Next::kItems;
}

void AnswerFeed::Drop(std::size_t place, const std::string& reason) {
  MutexLock lock(mutex_);
  DropLocked(place, reason);
}

void AnswerFeed::DropLocked(std::size_t place, const std::string& reason) {
  std::vector<std::size_t>& items = undelivered_.items;
  if (items.empty() || place < items.front()) {
    undelivered_.reason = reason;
    items.insert(items.begin(), place);
  } else {
    items.push_back(place);
  }
}

void AnswerFeed::End(const std::string& reason) {
  std::deque<Item> left;
  {
    MutexLock lock(mutex_);
    ended_ = true;
    end_reason_ = reason;
    left.swap(queue_);
    queued_bytes_ = 0;
    for (const Item& i : left) DropLocked(i.place, reason);
  }
  for (const Item& i : left) LogDropped(i.item);
  ReportIfDone();
}

void AnswerFeed::LogDropped(const std::string& item) const {
  // The kind, citizen ID and table say which answer was lost without its payload.
  log::Error(sender_name_ + " dropped answer item for " + AnswerItemLabel(item));
}

void AnswerFeed::ReportIfDone() {
  UndeliveredItems lost;
  UndeliveredHandler report;
  {
    MutexLock lock(mutex_);
    if (!finished_ || !ended_ || reported_) return;
    reported_ = true;
    if (undelivered_.items.empty() || !on_undelivered_) return;
    undelivered_.item_count = added_;
    std::sort(undelivered_.items.begin(), undelivered_.items.end());  // the first stays first
    lost = undelivered_;
    report = std::move(on_undelivered_);
  }
  try {
    report(lost);
  } catch (const std::exception& e) {
    log::Error(e.what());
  }
}

}  // namespace tolva::bus
