#ifndef TOLVA_BUS_UNDELIVERED_RECORDER_H_
#define TOLVA_BUS_UNDELIVERED_RECORDER_H_

// Test helper (header-only): records what send threads report as undelivered, safe to read
// from the test thread.

#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "bus/answer_item.h"

namespace tolva::bus::testing {

class UndeliveredRecorder {
 public:
  UndeliveredHandler Handler() {
    return [this](const UndeliveredItems& u) {
      MutexLock lock(mutex_);
      reports_.push_back(u);
    };
  }
  std::vector<UndeliveredItems> Reports() {
    MutexLock lock(mutex_);
    return reports_;
  }

 private:
  Mutex mutex_;
  std::vector<UndeliveredItems> reports_ GUARDED_BY(mutex_);
};

}  // namespace tolva::bus::testing

#endif  // TOLVA_BUS_UNDELIVERED_RECORDER_H_
