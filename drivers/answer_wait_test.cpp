#include "drivers/answer_wait.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tolva {
namespace {

using namespace std::chrono_literals;

// What the far end of a socket pair did before the near end is looked at.
enum class Far { kNothing, kWrote, kClosed };

struct Case {
  const char* name;
  Far far;
  bool near_closed;  // the near end's number is no longer open when looked at
  bool readable;
};

TEST(AwaitReadable, TellsAnswerFromSilence) {
  const Case cases[] = {
      {"bytes waiting", Far::kWrote, false, true},
      {"nothing within the budget", Far::kNothing, false, false},
      {"far end closed: the read reports it", Far::kClosed, false, true},
      {"descriptor not open: the read reports it", Far::kNothing, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    if (c.far == Far::kWrote) {
      ASSERT_EQ(::write(fds[1], "x", 1), 1);
    }
    if (c.far == Far::kClosed) ::close(fds[1]);
    if (c.near_closed) ::close(fds[0]);
    EXPECT_EQ(AwaitReadable(fds[0], 200us), c.readable);
    if (!c.near_closed) ::close(fds[0]);
    if (c.far != Far::kClosed) ::close(fds[1]);
  }
}

}  // namespace
}  // namespace tolva
