#ifndef TOLVA_BUS_BROKER_CLOSE_H_
#define TOLVA_BUS_BROKER_CLOSE_H_

#include <string_view>

namespace tolva::bus {

// Whether the broker's ERROR frame (its `message` header and its body) says that the broker
// closed the connection of its own accord, rather than refused a frame sent on it. A close
// costs the frames on their way nothing: they may go again on a new connection, as after a
// plain disconnect.
//
// RabbitMQ closes a connection with AMQP reply code 320 (CONNECTION_FORCED) for an operator's
// `rabbitmqctl close_all_connections`, a node going into maintenance or shutting down, and a
// deleted login or virtual host. Its STOMP adapter then says so in one of two ways:
//   - the channel it publishes on died with the connection: message "AMQP channel died",
//     body (Erlang's layout, wrapped as it sees fit; the explanation may also be a "list")
//       Reason: {shutdown,
//                   {connection_closing,
//                       {server_initiated_close,320,<<"operator maintenance">>}}}
//   - the close overtook that frame: only "Processing error" frames came (message and body
//     "Processing error"), one for each frame that arrived once the channel was gone. They
//     never say why; when the broker refuses a frame itself, they come first and the
//     refusal follows them.
//   - the close met the connection's CONNECT while the adapter was opening its own
//     connection: in answer to CONNECT, message "connection_forced" (the name of reply code
//     320), the operator's reason as the body; or, the connection's process already gone,
//     "AMQP channel died" with the body "Reason: noproc".
// A refusal of a frame is in other words: its AMQP error names it, e.g. message "not_found"
// (an exchange that does not exist), "precondition_failed" (a message over the size limit)
// or "access_refused", with the reason in the body. A channel or connection that died for
// any other reason (another reply code, a crash) is not taken for a close either: a frame
// may have caused it.
//
// `message` and `body` are those of the last ERROR frame the connection brought. Pure,
// thread-safe; any bytes are safe.
bool BrokerClosedTheConnection(std::string_view message, std::string_view body);

// Whether the body of the broker's ERROR refuses a frame for what it is, so that the same
// frame sent again would be refused again: a message over the broker's size limit ("Message
// too large" from RabbitMQ's STOMP adapter, "precondition_failed" from its AMQP side, both
// with the body "... message size N is larger than configured max size M"). Pure,
// thread-safe; any bytes are safe.
bool BrokerRefusedForGood(std::string_view body);

}  // namespace tolva::bus

#endif  // TOLVA_BUS_BROKER_CLOSE_H_
