#ifndef TOLVA_BUS_BROKER_URL_H_
#define TOLVA_BUS_BROKER_URL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::stomp {

// A broker address written as "stomp://host:port?connect.name=value&...". Each "connect."
// option of the query becomes a header of the CONNECT frame without its prefix, in order;
// other options are ignored. Values are taken as written (no percent-decoding).
struct BrokerUrl {
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> connect_headers;
};

// Parses a broker URL. Throws tolva::Error with a message beginning "Invalid broker URI: "
// when the scheme is not "stomp", the host is empty, or the port is not 1..65535.
BrokerUrl ParseBrokerUrl(std::string_view url);

}  // namespace tolva::stomp

#endif  // TOLVA_BUS_BROKER_URL_H_
