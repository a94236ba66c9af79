#ifndef TOLVA_DRIVERS_ANSWER_WAIT_H_
#define TOLVA_DRIVERS_ANSWER_WAIT_H_

#include <chrono>
#include <string_view>

typedef struct st_mysql MYSQL;

namespace tolva {

// How long a statement's answer is awaited on the processor before the connection's own
// blocking read takes over. Most statements of a request are answered well within it.
inline constexpr std::chrono::microseconds kAnswerSpin{1000};

// Looks at `fd` without blocking until it has bytes to read or `budget` has passed; true
// when it has. A descriptor that is closed, broken or not open counts as readable: the read
// that follows reports it.
//
// Why: a request is a chain of some 150 short round trips to the database. A thread that
// sleeps through each one is woken 150 times, and the server runs at idle priority (nice
// 19), so each wake-up waits behind whatever else is runnable and costs a switch of
// processors. Looking instead keeps the thread on its processor for the round trip; at nice
// 19 it yields most of that processor to any other thread that wants it.
bool AwaitReadable(int fd, std::chrono::microseconds budget);

// mysql_real_query, with the answer awaited on the processor for up to kAnswerSpin between
// the sending and the reading. Returns what mysql_real_query would: zero on success.
int RealQueryAwaitingAnswer(MYSQL* handle, std::string_view sql);

}  // namespace tolva

#endif  // TOLVA_DRIVERS_ANSWER_WAIT_H_
