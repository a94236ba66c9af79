#ifndef TOLVA_BUS_ACCESS_REFUSAL_H_
#define TOLVA_BUS_ACCESS_REFUSAL_H_

#include <optional>
#include <string>
#include <string_view>

namespace tolva::bus {

// What the broker says when the login lacks a right. RabbitMQ sends an ERROR frame whose
// body reads, for instance, "ACCESS_REFUSED - access to exchange 'amq.direct' in vhost '/'
// refused for user 'pel'" (some versions put the right first: "write access to ..."), and
// then closes the connection.
struct AccessRefusal {
  std::string right;     // "write", "read" or "configure" when the broker names it, else ""
  std::string resource;  // e.g. "exchange 'amq.direct' in vhost '/'"
  std::string user;      // the login
};

// Reads the body of the broker's ERROR frame; nullopt when it is no access refusal, or not
// in the broker's words. Pure, thread-safe; any bytes are safe.
std::optional<AccessRefusal> ReadAccessRefusal(std::string_view error_body);

// Whether a SEND to `destination` (as TopicDestination makes it) needs the refused
// resource: the exchange it publishes on ("amq.topic" for "/topic/...", the named one for
// "/exchange/NAME/..."), or a routing key within that exchange.
bool RefusalConcerns(const AccessRefusal& refusal, std::string_view destination);

}  // namespace tolva::bus

#endif  // TOLVA_BUS_ACCESS_REFUSAL_H_
