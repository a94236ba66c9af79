#ifndef TOLVA_SERVICE_CHANNEL_NAMES_H_
#define TOLVA_SERVICE_CHANNEL_NAMES_H_

// Where the server listens and answers on the bus. Peers use the same names, so these are
// texts of the system, not settings.

#include <string_view>

namespace tolva {

// The sys_var row that names the channel, and the channel when that row's value is empty.
inline constexpr std::string_view kChannelVariable = "TOLVA-OSTREL-CHANNEL";
inline constexpr std::string_view kDefaultChannel = "test";

// Every topic of the system starts so: the channel's is the prefix + channel, a
// requester's private one the prefix + "private-" + requester.
inline constexpr std::string_view kTopicPrefix = "tolva-pelmo-sarn-";

}  // namespace tolva

#endif  // TOLVA_SERVICE_CHANNEL_NAMES_H_
