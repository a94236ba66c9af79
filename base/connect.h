#ifndef TOLVA_BASE_CONNECT_H_
#define TOLVA_BASE_CONNECT_H_

#include <netdb.h>

#include <chrono>

#include "base/unique_fd.h"

namespace tolva {

// Opens a non-blocking, close-on-exec stream socket for `address` and connects it, waiting
// at most `timeout` for the connection to complete. Returns the connected socket, still
// non-blocking; or, when the socket cannot be made or does not connect in time, an empty
// one with errno saying why (ETIMEDOUT when the time ran out) and `socket_failed` telling
// which of the two steps failed. Never blocks past `timeout` once the socket exists.
UniqueFd ConnectWithin(const addrinfo& address, std::chrono::milliseconds timeout,
                       bool* socket_failed = nullptr);

}  // namespace tolva

#endif  // TOLVA_BASE_CONNECT_H_
