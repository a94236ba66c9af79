#include "bus/broker_close.h"

#include <gtest/gtest.h>

#include <string>

namespace tolva::bus {
namespace {

// The ERROR frames RabbitMQ (3.10) sent a STOMP publisher, as they came, and whether they
// say the broker closed the connection rather than refused a frame.
TEST(BrokerClose, TellsTheBrokersCloseFromARefusalOfAFrame) {
  struct Case {
    const char* what;
    std::string message;
    std::string body;
    bool close;
  };
  const Case cases[] = {
      {"rabbitmqctl close_all_connections", "AMQP channel died",
       "Reason: {shutdown,\n            {connection_closing,\n                "
       "{server_initiated_close,320,<<\"operator maintenance\">>}}}",
       true},
      {"a login's connections closed", "AMQP channel died",
       "Reason: {shutdown,\n            {connection_closing,\n                "
       "{server_initiated_close,320,\"closed by the test\"}}}",
       true},
      {"a deleted login, the explanation wrapped", "AMQP channel died",
       "Reason: {shutdown,\n            {connection_closing,\n                "
       "{server_initiated_close,320,\n                    \"user 'u' is deleted\"}}}",
       true},
      {"the close overtook its own ERROR", "Processing error", "Processing error", true},

      {"an exchange that does not exist", "not_found",
       "NOT_FOUND - no exchange 'missing-exchange' in vhost 'v'", false},
      {"a message over the size limit", "precondition_failed",
       "PRECONDITION_FAILED - message size 134217729 is larger than configured max size "
       "134217728",
       false},
      {"no right to write", "access_refused",
       "ACCESS_REFUSED - access to exchange 'amq.topic' in vhost 'v' refused for user 'u'",
       false},
      {"a connection closed with another reply code", "AMQP channel died",
       "Reason: {shutdown,\n            {connection_closing,\n                "
       "{server_initiated_close,541,<<\"internal error\">>}}}",
       false},
      {"a reply code that only begins with 320", "AMQP channel died",
       "Reason: {shutdown,{connection_closing,{server_initiated_close,3200,<<\"x\">>}}}", false},
      {"a channel closed by its connection's own end", "AMQP channel died", "Reason: normal",
       false},
      {"a connection that crashed", "AMQP connection died", "Reason: killed", false},
      {"the close's words under another message", "not_found",
       "Reason: {shutdown,{connection_closing,{server_initiated_close,320,<<\"x\">>}}}", false},
      {"the reason cut short", "AMQP channel died", "Reason: {shutdown,\n {connection_closing,",
       false},
      {"no words at all", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BrokerClosedTheConnection(c.message, c.body), c.close);
  }
}

}  // namespace
}  // namespace tolva::bus
