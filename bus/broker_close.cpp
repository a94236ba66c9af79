#include "bus/broker_close.h"

namespace tolva::bus {
namespace {

inline constexpr std::string_view kChannelDied = "AMQP channel died";
inline constexpr std::string_view kProcessingError = "Processing error";
// What both of RabbitMQ's refusals of a message over its size limit say.
inline constexpr std::string_view kOverTheSizeLimit = " is larger than configured max size ";
// How the reason of a channel that died with its connection, closed with reply code 320,
// begins once Erlang's layout blanks are left out.
inline constexpr std::string_view kForcedCloseReason =
    "Reason:{shutdown,{connection_closing,{server_initiated_close,320,";

bool IsLayoutBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

bool BrokerClosedTheConnection(std::string_view message, std::string_view body) {
  // It says only that the channel had gone; a refusal would have followed it.
  if (message == kProcessingError) return true;
  if (message != kChannelDied) return false;
  // Erlang puts blanks only between the terms, never inside an atom or a number.
  std::string_view expected = kForcedCloseReason;
  for (char c : body) {
    if (expected.empty()) break;
    if (IsLayoutBlank(c)) continue;
    if (c != expected.front()) return false;
    expected.remove_prefix(1);
  }
  return expected.empty();
}

bool BrokerRefusedForGood(std::string_view body) {
  return body.find(kOverTheSizeLimit) != std::string_view::npos;
}

}  // namespace tolva::bus
