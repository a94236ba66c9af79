#include "service/table_packer.h"

#include <atomic>
#include <system_error>
#include <utility>

namespace tolva {
namespace {

// The packers alive in the process: one per request being collected.
std::atomic<int> packers{0};

}  // namespace

TablePacker::TablePacker(RequestValues& request) : request_(request) { ++packers; }

TablePacker::~TablePacker() {
  --packers;
  if (!worker_.joinable()) return;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void TablePacker::Add(std::string table_name, std::size_t bytes,
                      std::function<std::string()> pack) {
  if (bytes >= kOwnThreadBytes || packers.load(std::memory_order_relaxed) > 1 ||
      !StartWorker()) {
    Drain();
    AppendTableAnswer(request_, std::move(table_name), pack());
    return;
  }
  {
    MutexLock lock(mutex_);
    changed_.wait(mutex_, [&]() REQUIRES(mutex_) {
      return pending_ == 0 || failure_ ||
             (pending_ < kMaxPendingTables && pending_bytes_ + bytes <= kMaxPendingBytes);
    });
    Settle();
    queue_.push_back(Job{std::move(table_name), bytes, std::move(pack)});
    ++pending_;
    pending_bytes_ += bytes;
  }
  changed_.notify_all();
}

bool TablePacker::StartWorker() {
  if (worker_.joinable()) return true;
  if (no_worker_) return false;
  try {
    worker_ = std::thread([this] { Work(); });
    return true;
  } catch (const std::system_error&) {
    // Out of threads, or of memory for a stack: the request is still answered, only
    // without the overlap.
    no_worker_ = true;
    return false;
  }
}

void TablePacker::Drain() {
  MutexLock lock(mutex_);
  changed_.wait(mutex_, [this]() REQUIRES(mutex_) { return pending_ == 0; });
  Settle();
}

void TablePacker::Settle() {
  for (Packed& p : packed_) AppendTableAnswer(request_, std::move(p.table), std::move(p.item));
  packed_.clear();
  if (failure_) {
    request_.current_table = failed_table_;
    std::rethrow_exception(failure_);
  }
}

void TablePacker::Work() {
  for (;;) {
    Job job;
    {
      MutexLock lock(mutex_);
      changed_.wait(mutex_, [this]() REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
      if (stopping_) return;  // tables handed over but not started are dropped
      job = std::move(queue_.front());
      queue_.pop_front();
    }

    std::string item;
    std::exception_ptr failure;
    try {
      item = job.pack();
    } catch (...) {
      failure = std::current_exception();
    }
    job.pack = nullptr;  // whatever the packing still holds goes before the handler hears

    {
      MutexLock lock(mutex_);
      --pending_;
      pending_bytes_ -= job.bytes;
      if (failure) {
        failure_ = failure;
        failed_table_ = std::move(job.table);
        // Nothing behind a failure is packed.
        pending_ -= queue_.size();
        for (const Job& dropped : queue_) pending_bytes_ -= dropped.bytes;
        queue_.clear();
      } else {
        packed_.push_back({std::move(job.table), std::move(item)});
      }
    }
    changed_.notify_all();
  }
}

}  // namespace tolva
