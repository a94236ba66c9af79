#include "bus/broker_url.h"

#include <gtest/gtest.h>

#include "bus/bus_settings.h"
#include "base/error.h"

namespace tolva::stomp {
namespace {

TEST(BrokerUrl, ConnectOptionsBecomeConnectHeaders) {
  BrokerUrl url = ParseBrokerUrl(bus::BrokerUrlFor(bus::BusSettings{}) + bus::kConnectQuery);
  EXPECT_EQ(url.host, "127.0.0.1");
  EXPECT_EQ(url.port, 61613);
  using H = std::pair<std::string, std::string>;
  EXPECT_EQ(url.connect_headers,
            (std::vector<H>{{"accept-version", "1.2"}, {"heart-beat", "0,1000"}, {"host", "/"}}));
}

TEST(BrokerUrl, RefusesWhatCannotBeUsed) {
  // Wrong scheme, no port, empty host, ports 0 and 65536, trailing junk, empty string.
  for (const char* bad : {"tcp://h:61613", "stomp://h", "stomp://:61613", "stomp://h:0",
                          "stomp://h:65536", "stomp://h:61613x", ""}) {
    try {
      ParseBrokerUrl(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid broker URI: ") + bad);
    }
  }
}

}  // namespace
}  // namespace tolva::stomp
