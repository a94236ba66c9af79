#ifndef TOLVA_HOST_APP_UTIL_H_
#define TOLVA_HOST_APP_UTIL_H_

#include <cstdint>
#include <string>

namespace tolva {

// The full path of the running executable (from /proc/self/exe); empty when it cannot be
// read.
std::string ProgramFileName();

// The old log file next to the executable: ProgramFileName() + ".log.txt". Nothing of the
// system writes it; it is only removed at start.
std::string ProgramLogFileName();

// Start-up step: deletes ProgramLogFileName(). Every failure, a missing file included, is
// ignored.
void TolvaApplicationUtilInitialization();

// Priority levels: -1 idle, 0 normal, 1 high, 2 real time. Sets the nice value of the
// calling thread (19, 0, -10, -20) in the normal scheduling class, which every thread it
// starts afterwards inherits (so the main thread calls it before starting any), then reads
// the level back: -1 for nice 19 or a thread an operator put in the idle scheduling class,
// 0 for nice 0, 1 for nice -10, 2 for nice -20, and 0 for anything else. A level outside
// these four, or one the process may not take, changes nothing.
std::int32_t SetPriority(std::int32_t level);

}  // namespace tolva

#endif  // TOLVA_HOST_APP_UTIL_H_
