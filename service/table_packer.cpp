#include "service/table_packer.h"

#include <utility>

namespace tolva {

TablePacker::TablePacker(RequestValues& request)
    : request_(request), worker_([this] { Work(); }) {}

TablePacker::~TablePacker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void TablePacker::Add(std::string table_name, std::function<std::string()> pack) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  Settle(lock);
  job_ = Job{std::move(table_name), std::move(pack)};
  busy_ = true;
  lock.unlock();
  changed_.notify_all();
}

void TablePacker::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  Settle(lock);
}

void TablePacker::Settle(std::unique_lock<std::mutex>&) {
  for (Packed& p : packed_) AppendTableAnswer(request_, std::move(p.table), std::move(p.item));
  packed_.clear();
  if (failure_) {
    request_.current_table = failed_table_;
    std::rethrow_exception(failure_);
  }
}

void TablePacker::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || job_.has_value(); });
    if (stopping_) return;  // a table handed over but not started is dropped
    Job job = std::move(*job_);
    job_.reset();
    lock.unlock();

    std::string item;
    std::exception_ptr failure;
    try {
      item = job.pack();
    } catch (...) {
      failure = std::current_exception();
    }
    job.pack = nullptr;  // whatever the packing still holds goes before the handler hears

    lock.lock();
    if (failure) {
      failure_ = failure;
      failed_table_ = std::move(job.table);
    } else {
      packed_.push_back({std::move(job.table), std::move(item)});
    }
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace tolva
