#include "host/app_util.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tolva {
namespace {

struct PriorityLevel {
  std::int32_t level;
  int nice;
};

// Nice values standing in for the idle, normal, high and real-time priority classes.
inline constexpr PriorityLevel kLevels[] = {{-1, 19}, {0, 0}, {1, -10}, {2, -20}};

}  // namespace

std::string ProgramFileName() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

std::string ProgramLogFileName() {
  const std::string program = ProgramFileName();
  return program.empty() ? std::string() : program + ".log.txt";
}

void TolvaApplicationUtilInitialization() {
  const std::string log_file = ProgramLogFileName();
  if (log_file.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(log_file, ignored);
}

std::int32_t SetPriority(std::int32_t level) {
  for (const auto& l : kLevels) {
    if (l.level != level) continue;
    // On Linux both calls act on the calling thread; refusals (raising the priority
    // without the right to) change nothing, as the level table asks.
    (void)::setpriority(PRIO_PROCESS, 0, l.nice);
    // Idle is nice 19, not the idle scheduling class: the kernel counts a processor that
    // runs only idle-class threads as free and wakes other threads there, preempting the
    // server at every wake-up of the database it is waiting for (some 90 times a request).
    sched_param param{};
    if (::sched_getscheduler(0) == SCHED_IDLE) (void)::sched_setscheduler(0, SCHED_OTHER, &param);
  }
  if (::sched_getscheduler(0) == SCHED_IDLE) return -1;
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return 0;
  for (const auto& l : kLevels) {
    if (l.nice == nice) return l.level;
  }
  return 0;
}

}  // namespace tolva
