#ifndef TOLVA_SERVICE_TABLE_PACKER_H_
#define TOLVA_SERVICE_TABLE_PACKER_H_

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/table_response.h"

namespace tolva {

// Packs the tables of one request on a thread of its own while the handler's thread runs
// the next table's statements: a request is a chain of round trips to the database, and
// the CPU work of one table need not wait for the next table's answer.
//
// The worker takes one table at a time, in the order handed over, and holds at most one:
// Add waits until the previous table is packed, so that no more than two tables' rows are
// in memory at once and no table's statements run more than one table ahead of a failure.
// Items reach the request only on the handler's thread (in Add and Drain), in the order
// the tables were handed over, each with its table in request.answer_tables.
//
// After a packing fails nothing more is packed: Add and Drain append the items of the
// tables before it, set request.current_table to its table and raise its exception, as
// if it had been raised on the handler's thread where the table was answered.
//
// Not thread-safe: one handler thread uses it. The destructor waits for the table being
// packed and drops its item.
class TablePacker {
 public:
  explicit TablePacker(RequestValues& request);
  ~TablePacker();
  TablePacker(const TablePacker&) = delete;
  TablePacker& operator=(const TablePacker&) = delete;

  // Hands `pack` over to the worker once it has packed the previous table; `pack` answers
  // the table's item. Appends every item packed so far; raises an earlier failure instead
  // of handing over.
  void Add(std::string table_name, std::function<std::string()> pack);

  // Waits until every table handed over is packed and appends their items; raises the
  // first failure. Before a statement that writes to the database: nothing is written for
  // a table that would not have been reached.
  void Drain();

 private:
  struct Job {
    std::string table;
    std::function<std::string()> pack;
  };
  struct Packed {
    std::string table;
    std::string item;
  };

  void Work();
  // With mutex_ held and the worker idle: appends what is packed, raises any failure.
  void Settle(std::unique_lock<std::mutex>& lock);

  RequestValues& request_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Job> job_;  // handed over, not yet taken by the worker
  bool busy_ = false;       // from handing over until the worker is done with it
  std::vector<Packed> packed_;
  std::exception_ptr failure_;
  std::string failed_table_;
  bool stopping_ = false;
  std::thread worker_;  // last: starts once the members above exist
};

}  // namespace tolva

#endif  // TOLVA_SERVICE_TABLE_PACKER_H_
