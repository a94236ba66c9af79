/*
 * Sends a query, polls its socket without blocking until an answer arrives or the budget ends,
 * then leaves the rest to the library's blocking read.
 */
#include "drivers/answer_wait.h"

#include <mysql.h>
#include <poll.h>

#include <cerrno>

namespace tolva {

bool AwaitReadable(int fd, std::chrono::microseconds budget) {
  const auto end = std::chrono::steady_clock::now() + budget;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, 0);
    // A closed descriptor counts as readable, as does any poll failure but EINTR, which only
    // retries.
    if (n > 0 || (n < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

int RealQueryAwaitingAnswer(MYSQL* handle, std::string_view sql) {
  if (mysql_send_query(handle, sql.data(), static_cast<unsigned long>(sql.size())) != 0) return 1;
  (void)AwaitReadable(static_cast<int>(mysql_get_socket(handle)), kAnswerSpin);
  // The wait's outcome is ignored: this read blocks until the answer comes either way.
  return mysql_read_query_result(handle) != 0 ? 1 : 0;
}

}  // namespace tolva
