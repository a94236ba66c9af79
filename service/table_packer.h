#ifndef TOLVA_SERVICE_TABLE_PACKER_H_
#define TOLVA_SERVICE_TABLE_PACKER_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "service/table_response.h"

namespace tolva {

// Packs the tables of one request on a thread of its own while the handler's thread runs
// the next table's statements: a request is a chain of round trips to the database, and
// the CPU work of one table need not wait for the next table's answer.
//
// The worker takes one table at a time, in the order handed over. Tables wait for it in a
// queue, so that the handler's thread does not wait for the worker at every table; the
// queue is bounded by kMaxPendingTables and by the sizes of the tables' packets
// (kMaxPendingBytes, the table being packed counted). A table that does not fit waits in
// Add. Items reach the request only on the handler's thread (in Add and Drain), in the
// order the tables were handed over, each with its table in request.answer_tables.
//
// A table is packed on the handler's thread instead, once the tables before it are:
//   - when its packet held kOwnThreadBytes or more: its stages then reuse each other's
//     memory as they are let go, which a second thread's allocations could not, and the
//     overlap would gain little beside it;
//   - while another request is being collected: the statements of all requests take turns
//     on one database session, and each one's packing already fills the others' round
//     trips; a worker per request would only compete for the processors with the handler
//     that holds the session;
//   - when the worker's thread could not be started.
// The worker's thread starts with the first table it packs.
//
// After a packing fails nothing more is packed (the tables queued behind it are dropped):
// Add and Drain append the items of the tables before it, set request.current_table to its
// table and raise its exception, as if it had been raised on the handler's thread where the
// table was answered. The handler's thread may have run the statements of a few tables
// more by then (reads only: Drain comes before every write).
//
// Not thread-safe: one handler thread uses it; packers of distinct requests may work at
// the same time. The destructor waits for the table being packed and drops its item.
class TablePacker {
 public:
  explicit TablePacker(RequestValues& request);
  ~TablePacker();
  TablePacker(const TablePacker&) = delete;
  TablePacker& operator=(const TablePacker&) = delete;

  static constexpr std::size_t kMaxPendingTables = 32;
  static constexpr std::size_t kMaxPendingBytes = std::size_t{4} << 20;
  static constexpr std::size_t kOwnThreadBytes = std::size_t{1} << 20;

  // Queues `pack`, which answers the item of a table whose packet held `bytes`, once it
  // fits, or packs it here (see above). Appends every item packed so far; raises an
  // earlier failure instead of queueing, and what `pack` raises here.
  void Add(std::string table_name, std::size_t bytes, std::function<std::string()> pack)
      EXCLUDES(mutex_);

  // Waits until every table handed over is packed and appends their items; raises the
  // first failure. Before a statement that writes to the database: nothing is written for
  // a table that would not have been reached.
  void Drain() EXCLUDES(mutex_);

 private:
  struct Job {
    std::string table;
    std::size_t bytes = 0;
    std::function<std::string()> pack;
  };
  struct Packed {
    std::string table;
    std::string item;
  };

  // Starts the worker's thread unless it runs; false if it cannot.
  bool StartWorker();
  void Work() EXCLUDES(mutex_);
  // Appends what is packed, then raises any failure.
  void Settle() REQUIRES(mutex_);

  RequestValues& request_;
  Mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Job> queue_ GUARDED_BY(mutex_);  // handed over, not yet taken by the worker
  std::size_t pending_ GUARDED_BY(mutex_) = 0;       // tables handed over and not packed yet
  std::size_t pending_bytes_ GUARDED_BY(mutex_) = 0;  // their packets' sizes
  std::vector<Packed> packed_ GUARDED_BY(mutex_);
  std::exception_ptr failure_ GUARDED_BY(mutex_);
  std::string failed_table_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread worker_;      // started by Add
  bool no_worker_ = false;  // starting it failed: every table is packed on the handler's thread
};

}  // namespace tolva

#endif  // TOLVA_SERVICE_TABLE_PACKER_H_
