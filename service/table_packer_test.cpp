// The packer on its own, with packings that take their time or fail: the order the items
// reach the request, that the handler's thread goes on while a table is packed, and what a
// failure leaves behind. Through the handler: service/record_request_test.cpp.
#include "service/table_packer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "service/testing/recording_sink.h"

namespace tolva {
namespace {

using namespace std::chrono_literals;

// A packing that answers `item` after `delay`.
std::function<std::string()> Slow(std::string item, std::chrono::milliseconds delay) {
  return [item = std::move(item), delay] {
    std::this_thread::sleep_for(delay);
    return item;
  };
}

TEST(TablePacker, ItemsKeepTheOrderTheTablesWereHandedOverWhateverEachTakes) {
  const std::vector<std::chrono::milliseconds> orders[] = {
      {30ms, 0ms, 10ms, 0ms},  // slow first: a fast one must not overtake it
      {0ms, 0ms, 0ms, 30ms},
  };
  for (const auto& delays : orders) {
    RequestValues request;
    testing::RecordingSink sink;
    request.sink = &sink;
    {
      TablePacker packer(request);
      for (std::size_t i = 0; i < delays.size(); ++i) {
        packer.Add("t" + std::to_string(i), 1, Slow("item" + std::to_string(i), delays[i]));
      }
      packer.Drain();
    }
    EXPECT_EQ(sink.Items(), (std::vector<std::string>{"item0", "item1", "item2", "item3"}));
    EXPECT_EQ(request.answer_tables, (std::vector<std::string>{"t0", "t1", "t2", "t3"}));
  }
}

TEST(TablePacker, TheHandlersThreadGoesOnWhileATableIsPacked) {
  // The packing waits for what the handler does after handing it over: packing inline,
  // or Add waiting for it, would never let it finish.
  RequestValues request;
  testing::RecordingSink sink;
  request.sink = &sink;
  std::promise<void> next_table_ran;
  std::shared_future<void> ran = next_table_ran.get_future().share();
  TablePacker packer(request);
  packer.Add("t0", 0, [ran] {
    if (ran.wait_for(5s) != std::future_status::ready) throw std::runtime_error("not overlapped");
    return std::string("item0");
  });
  next_table_ran.set_value();
  packer.Drain();
  EXPECT_EQ(sink.Items(), std::vector<std::string>{"item0"});
}

TEST(TablePacker, ABigTableIsPackedOnTheHandlersThreadAfterTheTablesBeforeIt) {
  RequestValues request;
  testing::RecordingSink sink;
  request.sink = &sink;
  const std::thread::id handler = std::this_thread::get_id();
  std::vector<std::thread::id> threads(3);
  const auto noting = [&](int i, std::chrono::milliseconds delay) {
    return [&, i, delay] {
      std::this_thread::sleep_for(delay);
      threads[i] = std::this_thread::get_id();
      return "item" + std::to_string(i);
    };
  };
  TablePacker packer(request);
  packer.Add("t0", 1, noting(0, 20ms));
  packer.Add("t1", TablePacker::kOwnThreadBytes, noting(1, 0ms));
  packer.Add("t2", 1, noting(2, 0ms));
  packer.Drain();
  EXPECT_EQ(sink.Items(), (std::vector<std::string>{"item0", "item1", "item2"}));
  EXPECT_NE(threads[0], handler);
  EXPECT_EQ(threads[1], handler);
  EXPECT_NE(threads[2], handler);
}

TEST(TablePacker, WhileAnotherRequestIsCollectedTablesArePackedOnTheHandlersThread) {
  RequestValues request, other_request;
  testing::RecordingSink sink, other_sink;
  request.sink = &sink;
  other_request.sink = &other_sink;
  TablePacker other(other_request);
  TablePacker packer(request);
  std::thread::id packed_on;
  packer.Add("t0", 1, [&] {
    packed_on = std::this_thread::get_id();
    return std::string("item0");
  });
  packer.Drain();
  EXPECT_EQ(packed_on, std::this_thread::get_id());
  EXPECT_EQ(sink.Items(), std::vector<std::string>{"item0"});
}

// While alive, no thread can be started: the default stack is larger than any address space.
class NoNewThreads {
 public:
  NoNewThreads() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::numeric_limits<std::size_t>::max() / 2);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }

 private:
  pthread_attr_t saved_;
};

TEST(TablePacker, WithoutAThreadForTheWorkerEveryTableIsPackedOnTheHandlersThread) {
  RequestValues request;
  testing::RecordingSink sink;
  request.sink = &sink;
  std::vector<std::thread::id> packed_on;
  {
    NoNewThreads no_threads;
    ASSERT_THROW(std::thread([] {}).join(), std::system_error);
    TablePacker packer(request);
    for (int i = 0; i < 2; ++i) {
      packer.Add("t" + std::to_string(i), 1, [&, i] {
        packed_on.push_back(std::this_thread::get_id());
        return "item" + std::to_string(i);
      });
    }
    packer.Drain();
  }
  EXPECT_EQ(packed_on, std::vector<std::thread::id>(2, std::this_thread::get_id()));
  EXPECT_EQ(sink.Items(), (std::vector<std::string>{"item0", "item1"}));
  EXPECT_EQ(request.answer_tables, (std::vector<std::string>{"t0", "t1"}));
}

TEST(TablePacker, AFailedPackingIsRaisedOnTheHandlersThreadWithItsTableAndStopsThePacking) {
  RequestValues request;
  testing::RecordingSink sink;
  request.sink = &sink;
  request.current_table = "t2";  // the handler's thread already ran the next table
  std::atomic<bool> later_ran = false;
  TablePacker packer(request);
  packer.Add("t0", 1, Slow("item0", 0ms));
  packer.Add("t1", 1, []() -> std::string { throw std::runtime_error("packing failed"); });
  // Whether the failure is heard when the next table is handed over or when the handler
  // drains, that table is never packed.
  EXPECT_THROW(
      {
        packer.Add("t2", 1, [&] {
          later_ran = true;
          return std::string("item2");
        });
        packer.Drain();
      },
      std::runtime_error);
  try {
    packer.Drain();  // and again: the handler may drain after a failure of its own
    ADD_FAILURE() << "the failure was forgotten";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "packing failed");
  }
  EXPECT_EQ(sink.Items(), std::vector<std::string>{"item0"});
  EXPECT_EQ(request.answer_tables, std::vector<std::string>{"t0"});
  EXPECT_EQ(request.current_table, "t1");
  EXPECT_FALSE(later_ran);
}

TEST(TablePacker, ADroppedPackerWaitsForTheTableItPacksAndAppendsNothingAfterwards) {
  RequestValues request;
  testing::RecordingSink sink;
  request.sink = &sink;
  std::promise<void> started;
  std::atomic<bool> finished = false;
  {
    TablePacker packer(request);
    packer.Add("t0", 1, [&] {
      started.set_value();
      std::this_thread::sleep_for(20ms);
      finished = true;
      return std::string("item0");
    });
    started.get_future().wait();
  }
  EXPECT_TRUE(finished);
  EXPECT_TRUE(sink.Items().empty());
}

}  // namespace
}  // namespace tolva
