#ifndef TOLVA_BASE_MUTEX_H_
#define TOLVA_BASE_MUTEX_H_

#include <mutex>

#include "base/thread_annotations.h"

namespace tolva {

// std::mutex as a capability, so that clang's thread-safety analysis can check the members
// marked GUARDED_BY it (libstdc++'s own mutex carries no annotations). It is BasicLockable:
// std::condition_variable_any waits on it directly, with the lock held by a MutexLock:
//
//   MutexLock lock(mutex_);
//   changed_.wait(mutex_, [this]() REQUIRES(mutex_) { return ready_; });
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex from construction to the end of its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace tolva

#endif  // TOLVA_BASE_MUTEX_H_
