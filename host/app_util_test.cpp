#include "host/app_util.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace tolva {
namespace {

TEST(AppUtil, OldLogFileNextToTheProgramIsDeletedAtStart) {
  const std::string log_file = ProgramLogFileName();
  ASSERT_FALSE(log_file.empty());
  EXPECT_TRUE(log_file.ends_with("/host_tests.log.txt"));
  std::ofstream(log_file) << "old";
  TolvaApplicationUtilInitialization();
  EXPECT_FALSE(std::filesystem::exists(log_file));
  TolvaApplicationUtilInitialization();  // missing: nothing happens
}

TEST(AppUtil, PriorityLevelsAreSetAndReadBack) {
  // The level belongs to the calling thread and those it starts, so a thread of its own
  // keeps the test process at normal priority.
  std::thread([] {
    EXPECT_EQ(SetPriority(42), 0);  // outside the table: nothing changes
    EXPECT_EQ(SetPriority(-1), -1);
    // Idle stays in the normal class, where other threads' wake-ups do not preempt it.
    EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), 19);
    EXPECT_EQ(SetPriority(42), -1);
    std::int32_t inherited = 0;
    std::thread([&] { inherited = SetPriority(42); }).join();
    EXPECT_EQ(inherited, -1);
  }).join();
}

}  // namespace
}  // namespace tolva
